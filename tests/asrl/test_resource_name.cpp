// Resource names against a configuration, and the scan that mirrors the
// configuration's records into the shared port table.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/config_records.h"
#include "config/resource_name.h"
#include "resources/resource_manager_ops.h"
#include "test_config_fixture.h"

namespace {

// Port 7 is COM3's resource; port 5's record is disabled; port 12 belongs to
// COM20; COM30's record has no name; COM31's record name is not a serial
// resource; a record named COM40 has no system name.
const char* const kRecords =
    "[ASRL-RSRC-ALIAS]\n"
    "NumOfResources = 6\n"
    "Name0 = \"ASRL7::INSTR\"\nSystemName0 = \"COM3\"\n"
    "Name1 = \"ASRL5::INSTR\"\nSystemName1 = \"COM9\"\nEnabled1 = 0\n"
    "Name2 = \"ASRL12::INSTR\"\nSystemName2 = \"COM20\"\n"
    "Name3 = \"\"\nSystemName3 = \"COM30\"\n"
    "Name4 = \"GPIB0::INSTR\"\nSystemName4 = \"COM31\"\n"
    "Name5 = \"COM40\"\n";

struct NameCase {
  std::string name;
  ViStatus status;
  ViUInt16 number = 0;        // checked on success
  std::string expanded = "";  // checked on success
};

class ResourceName : public ConfigTest {
 protected:
  ResourceName() { WriteConf(kRecords); }

  void Check(const NameCase& c) {
    ViUInt16 type = 0;
    ViUInt16 number = 0;
    char rsrcClass[256] = "?";
    char expanded[256] = "?";
    char alias[256] = "?";
    const ViStatus status =
        rsrc::viParseRsrcEx(nullptr, c.name.c_str(), &type, &number, rsrcClass, expanded, alias);
    const std::string label = testing::PrintToString(c.name.substr(0, 40));
    ASSERT_EQ(status, c.status) << label;
    if (status != VI_SUCCESS) return;
    EXPECT_EQ(type, VI_INTF_ASRL) << label;
    EXPECT_EQ(number, c.number) << label;
    EXPECT_EQ(std::string(expanded), c.expanded) << label;
    EXPECT_EQ(std::string(rsrcClass), "INSTR") << label;
    EXPECT_EQ(std::string(alias), "") << label;
  }
};

TEST_F(ResourceName, CanonicalNames) {
  const std::vector<NameCase> cases = {
      {"ASRL1::INSTR", VI_SUCCESS, 1, "ASRL1::INSTR"},
      {"asrl256::instr", VI_SUCCESS, 256, "ASRL256::INSTR"},
      {"ASRL+2::INSTR", VI_SUCCESS, 2, "ASRL2::INSTR"},
      {"ASRL \t2::INSTR", VI_SUCCESS, 2, "ASRL2::INSTR"},
      {"ASRL" + std::string(10000, '0') + "3::INSTR", VI_SUCCESS, 3, "ASRL3::INSTR"},
      {"ASRL1::INSTR::X", VI_ERROR_INV_RSRC_NAME},
      {"ASRL1::INSTRUMENT", VI_ERROR_INV_RSRC_NAME},
      {"ASRL1::INSTR ", VI_ERROR_INV_RSRC_NAME},
      {"ASRL1::INSTR\x01", VI_ERROR_INV_RSRC_NAME},
      {"ASRL\x01"
       "1::INSTR",
       VI_ERROR_INV_RSRC_NAME},
      {"ASRL::INSTR", VI_ERROR_INV_RSRC_NAME},
      {"ASRL1:INSTR", VI_ERROR_INV_RSRC_NAME},
      {"ASRL1::", VI_ERROR_INV_RSRC_NAME},
      {"ASRL1:: INSTR", VI_ERROR_INV_RSRC_NAME},
      {"ASRLX1::INSTR", VI_ERROR_INV_RSRC_NAME},
      {"ASRLXY1::INSTR", VI_ERROR_INV_RSRC_NAME},
      {"ASRL1::SOCKET", VI_ERROR_INV_RSRC_NAME},
      {"A", VI_ERROR_INV_RSRC_NAME},
      {std::string(10000, 'A'), VI_ERROR_INV_RSRC_NAME},
      {"ASRL0::INSTR", VI_ERROR_RSRC_NFOUND},
      {"ASRL257::INSTR", VI_ERROR_RSRC_NFOUND},
      {"ASRL-1::INSTR", VI_ERROR_RSRC_NFOUND},
      {"ASRL-0::INSTR", VI_ERROR_RSRC_NFOUND},
      // Too large for 16 bits: never wrapped round onto a real port.
      {"ASRL65537::INSTR", VI_ERROR_RSRC_NFOUND},
      {"ASRL99999999::INSTR", VI_ERROR_RSRC_NFOUND},
      {"ASRL5::INSTR", VI_ERROR_INTF_NUM_NCONFIG},
      {"GPIB0::1::INSTR", VI_ERROR_RSRC_NFOUND},
      {"", VI_ERROR_RSRC_NFOUND},
      {"\x01", VI_ERROR_RSRC_NFOUND},
      {" ASRL1::INSTR", VI_ERROR_RSRC_NFOUND},
  };
  for (const NameCase& c : cases) Check(c);
}

TEST_F(ResourceName, SystemPortNames) {
  const std::vector<NameCase> cases = {
      {"COM3", VI_SUCCESS, 7, "ASRL7::INSTR"},
      {"com3", VI_SUCCESS, 7, "ASRL7::INSTR"},
      // A port no record mentions has the names of its canonical form.
      {"COM8", VI_SUCCESS, 8, "ASRL8::INSTR"},
      {"COM 8", VI_SUCCESS, 8, "ASRL8::INSTR"},
      {"COM3x", VI_SUCCESS, 3, "ASRL3::INSTR"},
      {"COM30", VI_SUCCESS, 30, "ASRL30::INSTR"},
      // A record named COM40 neither claims port 40 nor loops.
      {"COM40", VI_SUCCESS, 40, "ASRL40::INSTR"},
      {"COM12", VI_ERROR_RSRC_NFOUND},
      {"COM9", VI_ERROR_INTF_NUM_NCONFIG},
      {"COM31", VI_ERROR_INV_RSRC_NAME},
      {"COM0", VI_ERROR_RSRC_NFOUND},
      {"COM257", VI_ERROR_RSRC_NFOUND},
      {"COM65537", VI_ERROR_RSRC_NFOUND},
      {"COM-1", VI_ERROR_RSRC_NFOUND},
      {"COM" + std::string(10000, '9'), VI_ERROR_RSRC_NFOUND},
      {"COM", VI_ERROR_RSRC_NFOUND},
      {"COMx", VI_ERROR_RSRC_NFOUND},
      {"CO", VI_ERROR_RSRC_NFOUND},
  };
  for (const NameCase& c : cases) Check(c);
}

TEST_F(ResourceName, NullLocationsAreSkipped) {
  ViUInt16 type = 0;
  ViUInt16 number = 0;
  EXPECT_EQ(rsrc::viParseRsrcEx(nullptr, "ASRL1::INSTR", &type, &number, nullptr, nullptr, nullptr),
            VI_SUCCESS);
  EXPECT_EQ(number, 1);
  EXPECT_EQ(rsrc::viParseRsrcEx(nullptr, "COM3", &type, &number, nullptr, nullptr, nullptr),
            VI_SUCCESS);
  EXPECT_EQ(number, 7);
}

TEST_F(ResourceName, EachParseSeesTheCurrentConfiguration) {
  NameCase enabled{"ASRL2::INSTR", VI_SUCCESS, 2, "ASRL2::INSTR"};
  Check(enabled);
  WriteConf("[ASRL-RSRC-ALIAS]\nNumOfResources = 1\nName0 = \"ASRL2::INSTR\"\nEnabled0 = 0\n");
  Check({"ASRL2::INSTR", VI_ERROR_INTF_NUM_NCONFIG});
}

TEST_F(ResourceName, FindNameBySystemNameStopsAtTheFirstRecordOfThatName) {
  WriteConf(
      "[ASRL-RSRC-ALIAS]\nNumOfResources = 3\n"
      "SystemName0 = \"COM1\"\nName1 = \"ASRL1::INSTR\"\nSystemName1 = \"COM1\"\n"
      "Name2 = \"ASRL2::INSTR\"\nSystemName2 = \"COM2\"\n");
  ScanConfiguration();
  char name[256] = "?";
  EXPECT_EQ(FindNameBySystemName("COM1", name), VI_ERROR_RSRC_NFOUND);
  EXPECT_EQ(FindNameBySystemName("COM3", name), VI_ERROR_RSRC_NFOUND);
  EXPECT_STREQ(name, "?");
  EXPECT_EQ(FindNameBySystemName("com2", name), VI_SUCCESS);
  EXPECT_STREQ(name, "ASRL2::INSTR");
  EXPECT_EQ(IsPortInConfiguration(1), 1);
  EXPECT_EQ(IsPortInConfiguration(3), 0);
}

// The slots the scan leaves, for ports listed; every other port has no record.
struct ScanCase {
  std::string records;
  std::map<ViUInt16, std::pair<ViUInt16, ViUInt16>> slots;  // port -> state, index
};

TEST_F(ResourceName, ScanMirrorsTheRecordsIntoTheSharedTable) {
  const std::string head = "[ASRL-RSRC-ALIAS]\n";
  const std::vector<ScanCase> cases = {
      {"", {}},
      {head + "Name0 = \"ASRL1::INSTR\"\n", {}},
      {head + "NumOfResources = 2\nName0 = \"ASRL1::INSTR\"\nName1 = \"ASRL1::INSTR\"\n",
       {{1, {1, 1}}}},
      {head +
           "NumOfResources = 2\nName0 = \"ASRL1::INSTR\"\nEnabled0 = 0\nName1 = \"ASRL1::INSTR\"\n",
       {{1, {0, 0}}}},
      {head +
           "NumOfResources = 2\nName0 = \"ASRL3::INSTR\"\nEnabled0 = 7\nName1 = \"ASRL4::INSTR\"\n",
       {{4, {1, 1}}}},
      {head + "NumOfResources = 4\nName1 = \"GPIB0::INSTR\"\nName2 = \"ASRL0::INSTR\"\n"
              "Name3 = \"asrl256::instr\"\nEnabled3 = 0\n",
       {{256, {0, 3}}}},
      {kRecords, {{7, {1, 0}}, {5, {0, 1}}, {12, {1, 2}}, {40, {1, 5}}}},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.records);
    WriteConf(c.records);
    for (SharedPortSlot& slot : table_.slots) slot = {1234, 9, 9};
    ScanConfiguration();
    for (ViUInt16 port = 1; port <= kMaxPort; ++port) {
      const auto expected =
          c.slots.contains(port) ? c.slots.at(port) : std::pair<ViUInt16, ViUInt16>{2, 0xFFFF};
      const SharedPortSlot& slot = table_.slots[port];
      EXPECT_EQ(std::make_pair(slot.slotState, slot.configIndex), expected)
          << "port " << port << " of " << c.records;
      EXPECT_EQ(slot.ownerProcessId, 1234u);
    }
  }
}

// A record count far larger than the records present: the walk stops after
// the last record the file holds, and finds every record up to it.
TEST_F(ResourceName, ACountBeyondTheRecordsFindsTheRecordsThereAre) {
  WriteConf(
      "[ASRL-RSRC-ALIAS]\nNumOfResources = 65535\nName0 = \"ASRL2::INSTR\"\n"
      "SystemName300 = \"COM9\"\nName300 = \"ASRL9::INSTR\"\nEnabled300 = 0\n");
  EXPECT_EQ(RecordsToRead(), 301);
  ScanConfiguration();
  EXPECT_EQ(table_.slots[2].slotState, kSlotEnabled);
  EXPECT_EQ(table_.slots[9].slotState, kSlotDisabled);
  EXPECT_EQ(table_.slots[9].configIndex, 300);
  char name[256] = {};
  EXPECT_EQ(FindNameBySystemName("COM9", name), VI_SUCCESS);
  EXPECT_STREQ(name, "ASRL9::INSTR");
  WriteConf(
      "[ASRL-RSRC-ALIAS]\nNumOfResources = 1\nName0 = \"ASRL2::INSTR\"\nName5 = "
      "\"ASRL5::INSTR\"\n");
  EXPECT_EQ(RecordsToRead(), 1) << "never beyond the count";
}

// A scan in another thread (or process) while an open reads the slots: the
// reader sees the record's state throughout, never the "no record" of a scan
// half done, which would send it to the device the port has without a record.
TEST_F(ResourceName, AConcurrentScanNeverShowsAHalfRefilledTable) {
  configFilePath[0] = '\0';
  ScanConfiguration();
  EXPECT_STREQ(configFilePath, testenv::ConfPath().c_str()) << "the scan finds the file itself";
  std::atomic<bool> done = false;
  std::thread scanner([&] {
    while (!done) ScanConfiguration();
  });
  int wrong = 0;
  for (int i = 0; i < 200000; ++i) {
    if (LoadSlotField(table_.slots[7].slotState) != kSlotEnabled) ++wrong;
  }
  done = true;
  scanner.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
