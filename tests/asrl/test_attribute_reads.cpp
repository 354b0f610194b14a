// Attribute reads of a serial session: the session's own settings, the
// port's settings and lines as the device reports them, the board driver's
// answers, and the name table of resource searches.
#include <gtest/gtest.h>

#include <vector>

#include "session/attribute_table.h"
#include "test_attribute_fixture.h"
#include "w32.h"

namespace {

struct ReadCase {
  ViAttr attribute;
  int width;  // bytes
  ViUInt32 value;
};

using AttributeReads = SerialSessionTest;

TEST_F(AttributeReads, ANewSessionOnAFreshPortReadsTheDefaultsInEachAttributesWidth) {
  Open();
  const std::vector<ReadCase> cases = {
      {VI_ATTR_TMO_VALUE, 4, 2000},
      {VI_ATTR_ASRL_END_IN, 2, VI_ASRL_END_TERMCHAR},
      {VI_ATTR_ASRL_END_OUT, 2, VI_ASRL_END_NONE},
      {VI_ATTR_TERMCHAR, 1, 0x0A},
      {VI_ATTR_TERMCHAR_EN, 2, 0},
      {VI_ATTR_SEND_END_EN, 2, 1},
      {VI_ATTR_SUPPRESS_END_EN, 2, 0},
      {VI_ATTR_IO_PROT, 2, VI_PROT_NORMAL},
      {VI_ATTR_ASRL_BREAK_LEN, 2, 250},
      {VI_ATTR_DMA_ALLOW_EN, 2, 0},
      {VI_ATTR_TRIG_ID, 2, 0xFFFF},
      {VI_ATTR_ASRL_BAUD, 4, 9600},
      {VI_ATTR_ASRL_DATA_BITS, 2, 8},
      {VI_ATTR_ASRL_PARITY, 2, VI_ASRL_PAR_NONE},
      {VI_ATTR_ASRL_STOP_BITS, 2, VI_ASRL_STOP_ONE},
      {VI_ATTR_ASRL_FLOW_CNTRL, 2, VI_ASRL_FLOW_NONE},
      {VI_ATTR_ASRL_XON_CHAR, 1, 0x11},
      {VI_ATTR_ASRL_XOFF_CHAR, 1, 0x13},
      {VI_ATTR_ASRL_REPLACE_CHAR, 1, 0},
      {VI_ATTR_ASRL_DISCARD_NULL, 2, 0},
      {VI_ATTR_ASRL_AVAIL_NUM, 4, 0},
      {VI_ATTR_RSRC_SPEC_VERSION, 4, VI_SPEC_VERSION},
      {VI_ATTR_RSRC_MANF_ID, 2, 0x3FFF},
      {VI_ATTR_ASRL_RTS_STATE, 2, VI_STATE_ASSERTED},  // raised by the open
      {VI_ATTR_ASRL_DTR_STATE, 2, VI_STATE_ASSERTED},
      {VI_ATTR_ASRL_CTS_STATE, 2, VI_STATE_UNASSERTED},
      {VI_ATTR_ASRL_BREAK_STATE, 2, VI_STATE_UNASSERTED},
      {VI_ATTR_ASRL_ALLOW_TRANSMIT, 2, 1},
      {VI_ATTR_ASRL_WIRE_MODE, 2, VI_ASRL_WIRE_232_DTE},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.attribute);
    EXPECT_EQ(Get(c.attribute, c.width), c.value);
  }
  EXPECT_EQ(GetString(VI_ATTR_RSRC_CLASS), "INSTR");
  EXPECT_EQ(GetString(VI_ATTR_RSRC_NAME), "ASRL3::INSTR");
  EXPECT_EQ(GetString(VI_ATTR_RSRC_MANF_NAME), "Tessel");
  EXPECT_EQ(GetString(VI_ATTR_INTF_INST_NAME), "ASRL3  (COM3)");
}

TEST_F(AttributeReads, IdsOfOtherInterfacesAreRefusedAndTheLocationIsLeftAlone) {
  Open();
  for (ViAttr attribute : {VI_ATTR_GPIB_PRIMARY_ADDR, VI_ATTR_TCPIP_PORT, VI_ATTR_USB_SERIAL_NUM,
                           VI_ATTR_FILE_APPEND_EN, VI_ATTR_RD_BUF_OPER_MODE}) {
    ViUInt32 value = 0xDEADBEEF;
    EXPECT_EQ(entry::viGetAttribute(vi_, attribute, &value), VI_ERROR_NSUP_ATTR);
    EXPECT_EQ(value, 0xDEADBEEFu);
  }
}

TEST_F(AttributeReads, ModemLinesFollowTheDeviceAndFlowControlHidesTheLinesItOwns) {
  Open();
  peer_->SetLine(w32sim::Line::Cts, true);
  peer_->SetLine(w32sim::Line::Dcd, true);
  EXPECT_EQ(GetState(VI_ATTR_ASRL_CTS_STATE), VI_STATE_ASSERTED);
  EXPECT_EQ(GetState(VI_ATTR_ASRL_DCD_STATE), VI_STATE_ASSERTED);
  EXPECT_EQ(GetState(VI_ATTR_ASRL_DSR_STATE), VI_STATE_UNASSERTED);
  EXPECT_EQ(GetState(VI_ATTR_ASRL_RI_STATE), VI_STATE_UNASSERTED);

  ASSERT_EQ(Set(VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_RTS_CTS), VI_SUCCESS);
  EXPECT_EQ(GetState(VI_ATTR_ASRL_RTS_STATE), VI_STATE_UNKNOWN);
  EXPECT_EQ(GetState(VI_ATTR_ASRL_DTR_STATE), VI_STATE_ASSERTED);
  EXPECT_EQ(GetState(VI_ATTR_ASRL_CTS_STATE), VI_STATE_ASSERTED) << "always asked";
  ASSERT_EQ(Set(VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_DTR_DSR), VI_SUCCESS);
  EXPECT_EQ(GetState(VI_ATTR_ASRL_RTS_STATE), VI_STATE_ASSERTED);
  EXPECT_EQ(GetState(VI_ATTR_ASRL_DTR_STATE), VI_STATE_UNKNOWN);
}

TEST_F(AttributeReads, LinesTheDeviceCannotReportReadUnknownWithoutAnError) {
  Open();
  peer_->FailCall("GetCommModemStatus", w32::ERROR_INVALID_FUNCTION, w32sim::Times::Always);
  for (ViAttr attribute : {VI_ATTR_ASRL_RTS_STATE, VI_ATTR_ASRL_DTR_STATE, VI_ATTR_ASRL_CTS_STATE,
                           VI_ATTR_ASRL_DSR_STATE, VI_ATTR_ASRL_RI_STATE, VI_ATTR_ASRL_DCD_STATE,
                           VI_ATTR_ASRL_BREAK_STATE}) {
    EXPECT_EQ(GetState(attribute), VI_STATE_UNKNOWN) << std::hex << attribute;
  }
  EXPECT_EQ(Get(VI_ATTR_ASRL_ALLOW_TRANSMIT, 2), 0u) << "a failed query leaves 0";
}

TEST_F(AttributeReads, AnRs485PortHasNoDsrRiOrDcd) {
  Open();
  peer_->SetLine(w32sim::Line::Dsr, true);
  port().Identity().SetInterfaceKind(kInterfaceRs485);
  EXPECT_EQ(GetState(VI_ATTR_ASRL_DSR_STATE), VI_STATE_UNKNOWN);
  EXPECT_EQ(GetState(VI_ATTR_ASRL_RI_STATE), VI_STATE_UNKNOWN);
  EXPECT_EQ(GetState(VI_ATTR_ASRL_DCD_STATE), VI_STATE_UNKNOWN);
  EXPECT_EQ(GetState(VI_ATTR_ASRL_CTS_STATE), VI_STATE_UNASSERTED);
}

TEST_F(AttributeReads, TheConnectedFlagComesOnlyFromAnRs232BoardPort) {
  w32sim::DeviceOptions options;
  options.board = w32sim::Board::Rs232;
  Open(options);
  ViUInt16 connected = 0xBEEF;
  EXPECT_EQ(entry::viGetAttribute(vi_, VI_ATTR_ASRL_CONNECTED, &connected), VI_ERROR_NSUP_ATTR);
  EXPECT_EQ(connected, 0xBEEF) << "a refusal leaves the location alone";

  port().Identity().SetBoardPort(true);
  peer_->SetDetected(0, 1);
  EXPECT_EQ(Get(VI_ATTR_ASRL_CONNECTED, 2), 1u);
  peer_->SetDetected(0, 0);
  EXPECT_EQ(Get(VI_ATTR_ASRL_CONNECTED, 2), 0u);

  port().Identity().SetInterfaceKind(kInterfaceRs485);
  connected = 0xBEEF;
  EXPECT_EQ(entry::viGetAttribute(vi_, VI_ATTR_ASRL_CONNECTED, &connected), VI_ERROR_NSUP_ATTR);
  EXPECT_EQ(connected, 0xBEEF);
}

TEST_F(AttributeReads, TheWireModeIsAskedOfTheBoardOnceAndCached) {
  w32sim::DeviceOptions options;
  options.board = w32sim::Board::Rs485;
  Open(options);
  port().Identity().SetInterfaceKind(kInterfaceRs485);
  EXPECT_EQ(Get(VI_ATTR_ASRL_WIRE_MODE, 2), 0xFFFFu) << "not on a board: never asked";
  EXPECT_TRUE(peer_->ControlCodes().empty());

  port().Identity().SetBoardPort(true);
  ASSERT_EQ(Set(VI_ATTR_ASRL_WIRE_MODE, VI_ASRL_WIRE_485_2_DTR_CTRL), VI_SUCCESS);
  port().Requests().SetWireMode(kWireModeUnknown);  // as after a reset of the port state
  EXPECT_EQ(Get(VI_ATTR_ASRL_WIRE_MODE, 2), VI_ASRL_WIRE_485_2_DTR_CTRL);
  const size_t asked = peer_->ControlCodes().size();
  EXPECT_EQ(Get(VI_ATTR_ASRL_WIRE_MODE, 2), VI_ASRL_WIRE_485_2_DTR_CTRL);
  EXPECT_EQ(peer_->ControlCodes().size(), asked) << "the second read uses the cache";

  port().Identity().SetInterfaceKind(kInterfaceParallel);
  ViUInt16 mode = 0xBEEF;
  EXPECT_EQ(entry::viGetAttribute(vi_, VI_ATTR_ASRL_WIRE_MODE, &mode), VI_ERROR_NSUP_ATTR);
  EXPECT_EQ(mode, 0xBEEF);
}

TEST_F(AttributeReads, AnRs232BoardPortReportsItsRole) {
  w32sim::DeviceOptions options;
  options.board = w32sim::Board::Rs232;
  Open(options);
  port().Identity().SetBoardPort(true);
  EXPECT_EQ(Get(VI_ATTR_ASRL_WIRE_MODE, 2), VI_ASRL_WIRE_232_DTE);
  ASSERT_EQ(Set(VI_ATTR_ASRL_WIRE_MODE, VI_ASRL_WIRE_232_AUTO), VI_SUCCESS);
  EXPECT_EQ(peer_->BoardSettings().rs232Role, 2u);
  port().Requests().SetWireMode(kWireModeUnknown);
  EXPECT_EQ(Get(VI_ATTR_ASRL_WIRE_MODE, 2), VI_ASRL_WIRE_232_AUTO);
}

TEST_F(AttributeReads, TwoSessionsOnOnePortSeeOneBaudRate) {
  Open();
  CoreSessionRecord* other = OpenSecond();
  ASSERT_EQ(Set(VI_ATTR_ASRL_BAUD, 115200), VI_SUCCESS);
  EXPECT_EQ(Get(VI_ATTR_ASRL_BAUD, 4, other), 115200u);
  ASSERT_EQ(Set(VI_ATTR_TMO_VALUE, 17), VI_SUCCESS);
  EXPECT_EQ(Get(VI_ATTR_TMO_VALUE, 4, other), 2000u) << "the time-out is the session's own";
}

TEST_F(AttributeReads, AvailableBytesCountWhatAnEarlierReadLeftBehind) {
  Open();
  peer_->Send("12\n34\n");
  ViByte buffer[32] = {};
  ViUInt32 count = 0;
  EXPECT_EQ(entry::viRead(vi_, buffer, sizeof buffer, &count), VI_SUCCESS);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(Get(VI_ATTR_ASRL_AVAIL_NUM, 4), 3u);
  peer_->Send("5");
  EXPECT_EQ(Get(VI_ATTR_ASRL_AVAIL_NUM, 4), 4u);
}

TEST(AttributeNames, EveryRowOfTheNameTableResolvesToItsIdAndType) {
  struct Row {
    const char* name;
    ViAttr id;
    ViUInt16 type;
  };
  const std::vector<Row> rows = {
      {"VI_ATTR_RSRC_CLASS", 0xBFFF0001, 11},       {"VI_ATTR_ASRL_BAUD", 0x3FFF0021, 6},
      {"VI_ATTR_ASRL_DATA_BITS", 0x3FFF0022, 4},    {"VI_ATTR_ASRL_PARITY", 0x3FFF0023, 4},
      {"VI_ATTR_ASRL_STOP_BITS", 0x3FFF0024, 4},    {"VI_ATTR_ASRL_FLOW_CNTRL", 0x3FFF0025, 4},
      {"VI_ATTR_ASRL_REPLACE_CHAR", 0x3FFF00BE, 2}, {"VI_ATTR_ASRL_XON_CHAR", 0x3FFF00C1, 2},
      {"VI_ATTR_ASRL_XOFF_CHAR", 0x3FFF00C2, 2},    {"VI_ATTR_ASRL_AVAIL_NUM", 0x3FFF00AC, 6},
      {"VI_ATTR_ASRL_RTS_STATE", 0x3FFF00C0, 3},    {"VI_ATTR_ASRL_DTR_STATE", 0x3FFF00B2, 3},
      {"VI_ATTR_ASRL_CTS_STATE", 0x3FFF00AE, 3},    {"VI_ATTR_ASRL_DSR_STATE", 0x3FFF00B1, 3},
      {"VI_ATTR_ASRL_DCD_STATE", 0x3FFF00AF, 3},    {"VI_ATTR_ASRL_RI_STATE", 0x3FFF00BF, 3},
  };
  FakeCore core;
  SerialInstrSesn session(nullptr);
  session.closeDone = 1;  // never opened: nothing to close
  ASSERT_EQ(rows.size(), static_cast<size_t>(kAttrInfoCount));
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_STREQ(kAttrInfoTable[i].name, rows[i].name) << "table order";
    ViUInt16 found = 0;
    ViUInt16 type = 0;
    ViUInt32 id = 0;
    EXPECT_EQ(session.LookupAttribute(rows[i].name, &found, &type, &id, nullptr), VI_SUCCESS);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(id, rows[i].id) << rows[i].name;
    EXPECT_EQ(type, rows[i].type) << rows[i].name;
  }
  ViUInt16 found = 7;
  ViUInt16 type = 7;
  ViUInt32 id = 7;
  EXPECT_EQ(session.LookupAttribute("VI_ATTR_TMO_VALUE", &found, &type, &id, nullptr),
            VI_ERROR_NSUP_ATTR);
  EXPECT_EQ(found, 7);
  EXPECT_EQ(type, 7);
  EXPECT_EQ(id, 7u);
}

}  // namespace
