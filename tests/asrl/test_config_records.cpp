// The readers of a port's record: found through the shared table's index,
// and only while that record still names the port.
#include <gtest/gtest.h>

#include <string>

#include "config/config_records.h"
#include "config/resource_name.h"
#include "test_config_fixture.h"

namespace {

class ConfigRecords : public ConfigTest {
 protected:
  ConfigRecords() {
    WriteConf(
        "[ASRL-RSRC-ALIAS]\nNumOfResources = 3\n"
        "Name0 = \"ASRL01::INSTR\"\nSystemName0 = \"COM1\"\n"
        "Name1 = \"ASRL2::INSTR\"\nSystemName1 = \"COM2\"\nBaudRate1 = 115200\nDataBits1 = 7\n"
        "Parity1 = 2\nStopBits1 = 20\nFlowCtrl1 = 1\n"
        "Name2 = \"asrl3::instr\"\n");
    ScanConfiguration();
  }
};

TEST_F(ConfigRecords, SystemName) {
  char name[256] = "?";
  EXPECT_EQ(GetConfiguredSystemName(0, name), VI_ERROR_INV_PARAMETER);
  EXPECT_EQ(GetConfiguredSystemName(257, name), VI_ERROR_INV_PARAMETER);
  // Port 1's record is spelled ASRL01::INSTR, which is not its canonical name.
  EXPECT_EQ(GetConfiguredSystemName(1, name), VI_ERROR_RSRC_NFOUND);
  EXPECT_EQ(GetConfiguredSystemName(4, name), VI_ERROR_RSRC_NFOUND);
  EXPECT_STREQ(name, "?");
  EXPECT_EQ(GetConfiguredSystemName(2, name), VI_SUCCESS);
  EXPECT_STREQ(name, "COM2");
  EXPECT_EQ(GetConfiguredSystemName(3, name), VI_SUCCESS);
  EXPECT_STREQ(name, "");
}

TEST_F(ConfigRecords, LineSettingsWithTheirDefaults) {
  ViUInt32 baud = 0;
  ViUInt16 dataBits = 0, stopBits = 0, parity = 0, flow = 0;
  EXPECT_EQ(GetConfiguredLineSettings(2, &baud, &dataBits, &stopBits, &parity, &flow), VI_SUCCESS);
  EXPECT_EQ(baud, 115200u);
  EXPECT_EQ(dataBits, 7);
  EXPECT_EQ(stopBits, 20);
  EXPECT_EQ(parity, 2);
  EXPECT_EQ(flow, 1);
  EXPECT_EQ(GetConfiguredLineSettings(3, &baud, &dataBits, &stopBits, &parity, &flow), VI_SUCCESS);
  EXPECT_EQ(baud, 9600u);
  EXPECT_EQ(dataBits, 8);
  EXPECT_EQ(stopBits, 10);
  EXPECT_EQ(parity, 0);
  EXPECT_EQ(flow, 0);
}

// Another process may rewrite the file after the scan: a record that no
// longer names the port is not the port's.
TEST_F(ConfigRecords, AStaleIndexFindsNothingAndWritesNothing) {
  WriteConf("[ASRL-RSRC-ALIAS]\nNumOfResources = 2\nName1 = \"ASRL9::INSTR\"\nBaudRate1 = 300\n");
  ViUInt32 baud = 1;
  ViUInt16 dataBits = 1, stopBits = 1, parity = 1, flow = 1;
  EXPECT_EQ(GetConfiguredLineSettings(2, &baud, &dataBits, &stopBits, &parity, &flow),
            VI_ERROR_RSRC_NFOUND);
  EXPECT_EQ(GetConfiguredLineSettings(0, &baud, &dataBits, &stopBits, &parity, &flow),
            VI_ERROR_INV_PARAMETER);
  EXPECT_EQ(baud, 1u);
  EXPECT_EQ(dataBits + stopBits + parity + flow, 4);
}

TEST_F(ConfigRecords, PlainKeysOfTheResourceSection) {
  WriteConf("[ASRL-RSRC-ALIAS]\nClearSendsCLS = 1\n");
  ViUInt16 value = 9;
  ReadRsrcU16("ClearSendsCLS", 0, &value);
  EXPECT_EQ(value, 1);
  ReadRsrcU16("WriteTimeoutGranularity", 500, &value);
  EXPECT_EQ(value, 500);
}

}  // namespace
