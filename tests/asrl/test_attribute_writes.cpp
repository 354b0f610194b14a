// Attribute writes of a serial session: what each attribute accepts, that
// the plug-in leaves the session's access to the core (which checked it
// before the call), which writes of the current value touch no device, and
// that a line format the device refuses is never taken.
#include <gtest/gtest.h>

#include <functional>
#include <tuple>
#include <vector>

#include "test_attribute_fixture.h"
#include "w32.h"

namespace {

using attrtest::guardEntries;
using attrtest::guardExits;

// Everything a port attribute write may change.
auto PortState(const PortEntry& p) {
  return std::make_tuple(p.Line().Values(), p.Requests().WireMode());
}

bool SameDcb(const w32::DCB& a, const w32::DCB& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

struct SessionWrite {
  ViAttr attribute;
  ViAttrState value;
  ViStatus status;
  int width;
  ViUInt32 readBack;
};

using AttributeWrites = SerialSessionTest;

TEST_F(AttributeWrites, SessionAttributesStoreWhatTheyAcceptAndKeepTheirValueOtherwise) {
  const std::vector<SessionWrite> cases = {
      {VI_ATTR_SEND_END_EN, 0, VI_SUCCESS, 2, 0},
      {VI_ATTR_SEND_END_EN, 7, VI_ERROR_NSUP_ATTR_STATE, 2, 1},
      {VI_ATTR_TERMCHAR, 0x41, VI_SUCCESS, 1, 0x41},
      {VI_ATTR_TERMCHAR, 0x1234, VI_ERROR_NSUP_ATTR_STATE, 1, 0x0A},
      {VI_ATTR_TMO_VALUE, 0, VI_SUCCESS, 4, 0},
      {VI_ATTR_TMO_VALUE, 0xFFFFFFFF, VI_SUCCESS, 4, 0xFFFFFFFF},
      {VI_ATTR_TMO_VALUE, 0x100000005ull, VI_SUCCESS, 4, 5},  // the low 32 bits count
      {VI_ATTR_IO_PROT, VI_PROT_4882_STRS, VI_SUCCESS, 2, VI_PROT_4882_STRS},
      {VI_ATTR_IO_PROT, VI_PROT_FDC, VI_ERROR_NSUP_ATTR_STATE, 2, VI_PROT_NORMAL},
      {VI_ATTR_IO_PROT, 0x10001, VI_ERROR_NSUP_ATTR_STATE, 2, VI_PROT_NORMAL},
      {VI_ATTR_DMA_ALLOW_EN, 0, VI_SUCCESS, 2, 0},
      {VI_ATTR_DMA_ALLOW_EN, 1, VI_WARN_NSUP_ATTR_STATE, 2, 0},
      {VI_ATTR_SUPPRESS_END_EN, 1, VI_SUCCESS, 2, 1},
      {VI_ATTR_TERMCHAR_EN, 1, VI_SUCCESS, 2, 1},
      {VI_ATTR_TERMCHAR_EN, 2, VI_ERROR_NSUP_ATTR_STATE, 2, 0},
      {VI_ATTR_ASRL_END_IN, 0, VI_SUCCESS, 2, 0},
      {VI_ATTR_ASRL_END_IN, 3, VI_ERROR_NSUP_ATTR_STATE, 2, 2},
      {VI_ATTR_ASRL_END_IN, 0xFFFFFFFF, VI_ERROR_NSUP_ATTR_STATE, 2, 2},
      {VI_ATTR_ASRL_END_IN, 0x10001, VI_ERROR_NSUP_ATTR_STATE, 2, 2},
      {VI_ATTR_ASRL_END_OUT, 3, VI_SUCCESS, 2, 3},
      {VI_ATTR_ASRL_END_OUT, 4, VI_ERROR_NSUP_ATTR_STATE, 2, 0},
      {VI_ATTR_ASRL_BREAK_LEN, 1, VI_SUCCESS, 2, 1},
      {VI_ATTR_ASRL_BREAK_LEN, 500, VI_SUCCESS, 2, 500},
      {VI_ATTR_ASRL_BREAK_LEN, 0, VI_ERROR_NSUP_ATTR_STATE, 2, 250},
      {VI_ATTR_ASRL_BREAK_LEN, 501, VI_ERROR_NSUP_ATTR_STATE, 2, 250},
      {VI_ATTR_ASRL_BREAK_LEN, 0xFFFFFFFF, VI_ERROR_NSUP_ATTR_STATE, 2, 250},
      {VI_ATTR_TRIG_ID, 0xFFFFFFFF, VI_SUCCESS, 2, 0xFFFF},
      {VI_ATTR_TRIG_ID, 0xFFFF, VI_SUCCESS, 2, 0xFFFF},
      {VI_ATTR_TRIG_ID, 0, VI_ERROR_NSUP_ATTR_STATE, 2, 0xFFFF},
  };
  for (const SessionWrite& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.attribute << " = " << c.value);
    Open();
    const auto before = PortState(port());
    EXPECT_EQ(Set(c.attribute, c.value), c.status);
    EXPECT_EQ(Get(c.attribute, c.width), c.readBack);
    EXPECT_EQ(PortState(port()), before);
    EXPECT_EQ(guardEntries, 0);
    entry::viClose(vi_);
    peer_.reset();
  }
}

ViStatus TriggerEventsEnabled(CoreSessionRecord*, ViEventType type, ViUInt16* enabled) {
  *enabled = type == VI_EVENT_TRIG ? VI_QUEUE : 0;
  return VI_SUCCESS;
}

TEST_F(AttributeWrites, TheTriggerIdCannotBeWrittenWhileTriggerEventsAreEnabled) {
  Open();
  core_.Override(kVcoreEventIsEnabled, TriggerEventsEnabled);
  EXPECT_EQ(Set(VI_ATTR_TRIG_ID, 0xFFFFFFFF), VI_ERROR_ATTR_READONLY);
  EXPECT_EQ(Set(VI_ATTR_TRIG_ID, 0), VI_ERROR_ATTR_READONLY);
}

struct Refusal {
  ViAttr attribute;
  ViUInt32 value;
  ViStatus status;
  ViUInt16 flowControl = VI_ASRL_FLOW_NONE;  // set before the write
};

TEST_F(AttributeWrites, RefusedPortValuesChangeNothingAndNeverEnterTheGuard) {
  const std::vector<Refusal> cases = {
      {VI_ATTR_ASRL_BAUD, 0, VI_ERROR_NSUP_ATTR_STATE},
      {VI_ATTR_ASRL_BAUD, 49, VI_ERROR_NSUP_ATTR_STATE},
      {VI_ATTR_ASRL_DATA_BITS, 4, VI_ERROR_NSUP_ATTR_STATE},
      {VI_ATTR_ASRL_DATA_BITS, 9, VI_ERROR_NSUP_ATTR_STATE},
      {VI_ATTR_ASRL_DATA_BITS, 0x10007, VI_ERROR_NSUP_ATTR_STATE},
      {VI_ATTR_ASRL_PARITY, 5, VI_ERROR_NSUP_ATTR_STATE},
      {VI_ATTR_ASRL_PARITY, 0xFFFFFFFF, VI_ERROR_NSUP_ATTR_STATE},
      {VI_ATTR_ASRL_STOP_BITS, 11, VI_ERROR_NSUP_ATTR_STATE},
      {VI_ATTR_ASRL_STOP_BITS, 0x10014, VI_ERROR_NSUP_ATTR_STATE},
      {VI_ATTR_ASRL_FLOW_CNTRL, 8, VI_ERROR_NSUP_ATTR_STATE},
      {VI_ATTR_ASRL_FLOW_CNTRL, 0xFFFFFFFF, VI_ERROR_NSUP_ATTR_STATE},
      {VI_ATTR_ASRL_DISCARD_NULL, 5, VI_ERROR_NSUP_ATTR_STATE},
      {VI_ATTR_ASRL_RTS_STATE, 2, VI_ERROR_NSUP_ATTR_STATE},
      {VI_ATTR_ASRL_RTS_STATE, 0, VI_ERROR_INV_SETUP, VI_ASRL_FLOW_RTS_CTS},
      {VI_ATTR_ASRL_RTS_STATE, 2, VI_ERROR_NSUP_ATTR_STATE, VI_ASRL_FLOW_RTS_CTS},
      {VI_ATTR_ASRL_DTR_STATE, 1, VI_ERROR_INV_SETUP, VI_ASRL_FLOW_DTR_DSR},
      {VI_ATTR_ASRL_DTR_STATE, 2, VI_ERROR_NSUP_ATTR_STATE},
      {VI_ATTR_ASRL_DTR_STATE, 0xFFFFFFFF, VI_ERROR_NSUP_ATTR_STATE},
      {VI_ATTR_ASRL_BREAK_STATE, 2, VI_ERROR_NSUP_ATTR_STATE},
      {VI_ATTR_ASRL_ALLOW_TRANSMIT, 0, VI_ERROR_INV_SETUP},
      {VI_ATTR_ASRL_ALLOW_TRANSMIT, 2, VI_ERROR_NSUP_ATTR_STATE, VI_ASRL_FLOW_XON_XOFF},
      {VI_ATTR_ASRL_DCD_STATE, 1, VI_ERROR_ATTR_READONLY},
      {VI_ATTR_ASRL_DCD_STATE, 7, VI_ERROR_ATTR_READONLY},
      {VI_ATTR_ASRL_RI_STATE, 0, VI_ERROR_ATTR_READONLY},
      {VI_ATTR_ASRL_WIRE_MODE, VI_ASRL_WIRE_232_DTE, VI_ERROR_NSUP_ATTR},
      {VI_ATTR_RSRC_CLASS, 0, VI_ERROR_ATTR_READONLY},
      {VI_ATTR_RSRC_NAME, 0, VI_ERROR_ATTR_READONLY},
      {VI_ATTR_RSRC_IMPL_VERSION, 0, VI_ERROR_ATTR_READONLY},
      {VI_ATTR_RSRC_SPEC_VERSION, 0, VI_ERROR_ATTR_READONLY},
      {VI_ATTR_RSRC_MANF_ID, 0, VI_ERROR_ATTR_READONLY},
      {VI_ATTR_RSRC_MANF_NAME, 0, VI_ERROR_ATTR_READONLY},
      {VI_ATTR_INTF_INST_NAME, 0, VI_ERROR_ATTR_READONLY},
      {VI_ATTR_ASRL_AVAIL_NUM, 0, VI_ERROR_ATTR_READONLY},
      {VI_ATTR_ASRL_CTS_STATE, 1, VI_ERROR_ATTR_READONLY},
      {VI_ATTR_ASRL_DSR_STATE, 1, VI_ERROR_ATTR_READONLY},
      {VI_ATTR_ASRL_CONNECTED, 1, VI_ERROR_NSUP_ATTR},
      {VI_ATTR_GPIB_PRIMARY_ADDR, 1, VI_ERROR_NSUP_ATTR},
      {VI_ATTR_TCPIP_PORT, 1, VI_ERROR_NSUP_ATTR},
      {VI_ATTR_USB_SERIAL_NUM, 1, VI_ERROR_NSUP_ATTR},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.attribute << " = " << c.value);
    Open();
    ASSERT_EQ(Set(VI_ATTR_ASRL_FLOW_CNTRL, c.flowControl), VI_SUCCESS);
    ResetGuardCounts();
    const auto before = PortState(port());
    const auto dcb = peer_->LastDcb();
    const size_t escapes = peer_->EscapeFunctions().size();
    EXPECT_EQ(Set(c.attribute, c.value), c.status);
    EXPECT_EQ(guardEntries, 0);
    EXPECT_EQ(PortState(port()), before);
    EXPECT_TRUE(SameDcb(*peer_->LastDcb(), *dcb));
    EXPECT_EQ(peer_->EscapeFunctions().size(), escapes);
    entry::viClose(vi_);
    peer_.reset();
  }
}

TEST_F(AttributeWrites, WritingTheCurrentValueTouchesNoDevice) {
  Open();
  peer_->FailCall("SetCommState", w32::ERROR_INVALID_PARAMETER, w32sim::Times::Always);
  const std::vector<std::pair<ViAttr, ViUInt32>> cases = {
      {VI_ATTR_ASRL_BAUD, 9600},      {VI_ATTR_ASRL_DATA_BITS, 8},
      {VI_ATTR_ASRL_PARITY, 0},       {VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_ONE},
      {VI_ATTR_ASRL_REPLACE_CHAR, 0}, {VI_ATTR_ASRL_REPLACE_CHAR, 0x100},
      {VI_ATTR_ASRL_XON_CHAR, 0x11},  {VI_ATTR_ASRL_XOFF_CHAR, 0x13},
  };
  for (const auto& [attribute, value] : cases) {
    EXPECT_EQ(Set(attribute, value), VI_SUCCESS) << std::hex << attribute;
  }
  EXPECT_NE(Set(VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_NONE), VI_SUCCESS)
      << "flow control is applied even when it does not change";
}

struct Applied {
  ViAttr attribute;
  ViUInt32 value;
  int width;
  std::function<unsigned(const w32::DCB&)> programmed;
  unsigned expected;
};

TEST_F(AttributeWrites, AcceptedPortValuesReachTheDeviceWithoutAskingTheCoreAgain) {
  const std::vector<Applied> cases = {
      {VI_ATTR_ASRL_BAUD, 19200, 4, [](const w32::DCB& d) { return d.BaudRate; }, 19200},
      {VI_ATTR_ASRL_BAUD, 123457, 4, [](const w32::DCB& d) { return d.BaudRate; }, 123457},
      {VI_ATTR_ASRL_DATA_BITS, 7, 2, [](const w32::DCB& d) { return d.ByteSize; }, 7},
      {VI_ATTR_ASRL_PARITY, VI_ASRL_PAR_EVEN, 2, [](const w32::DCB& d) { return d.Parity; }, 2},
      {VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_TWO, 2, [](const w32::DCB& d) { return d.StopBits; },
       2},
      {VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_XON_XOFF, 2,
       [](const w32::DCB& d) { return d.fOutX + d.fInX; }, 2},
      {VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_RTS_CTS, 2,
       [](const w32::DCB& d) { return d.fOutxCtsFlow; }, 1},
      {VI_ATTR_ASRL_DISCARD_NULL, VI_TRUE, 2, [](const w32::DCB& d) { return d.fNull; }, 1},
      {VI_ATTR_ASRL_REPLACE_CHAR, 0x3F, 1,
       [](const w32::DCB& d) { return static_cast<unsigned char>(d.ErrorChar); }, 0x3F},
      {VI_ATTR_ASRL_XON_CHAR, 0x01, 1,
       [](const w32::DCB& d) { return static_cast<unsigned char>(d.XonChar); }, 0x01},
      {VI_ATTR_ASRL_XOFF_CHAR, 0x02, 1,
       [](const w32::DCB& d) { return static_cast<unsigned char>(d.XoffChar); }, 0x02},
  };
  for (const Applied& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.attribute << " = " << c.value);
    Open();
    ResetGuardCounts();
    EXPECT_EQ(Set(c.attribute, c.value), VI_SUCCESS);
    EXPECT_EQ(guardEntries, 0);
    EXPECT_EQ(Get(c.attribute, c.width), c.value);
    EXPECT_EQ(c.programmed(*peer_->LastDcb()), c.expected);
    entry::viClose(vi_);
    peer_.reset();
  }
}

TEST_F(AttributeWrites, ControlLinesAreDrivenThroughTheDevice) {
  Open();
  ASSERT_EQ(Set(VI_ATTR_ASRL_RTS_STATE, VI_STATE_UNASSERTED), VI_SUCCESS);
  EXPECT_FALSE(peer_->Rts());
  EXPECT_EQ(GetState(VI_ATTR_ASRL_RTS_STATE), VI_STATE_UNASSERTED);
  ASSERT_EQ(Set(VI_ATTR_ASRL_DTR_STATE, VI_STATE_UNASSERTED), VI_SUCCESS);
  EXPECT_FALSE(peer_->Dtr());
  ASSERT_EQ(Set(VI_ATTR_ASRL_DTR_STATE, 0x10001), VI_SUCCESS) << "a 16-bit state";
  EXPECT_TRUE(peer_->Dtr());
  ASSERT_EQ(Set(VI_ATTR_ASRL_BREAK_STATE, VI_STATE_ASSERTED), VI_SUCCESS);
  EXPECT_EQ(GetState(VI_ATTR_ASRL_BREAK_STATE), VI_STATE_ASSERTED);
  ASSERT_EQ(Set(VI_ATTR_ASRL_BREAK_STATE, VI_STATE_UNASSERTED), VI_SUCCESS);
  ASSERT_EQ(Set(VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_XON_XOFF), VI_SUCCESS);
  ASSERT_EQ(Set(VI_ATTR_ASRL_ALLOW_TRANSMIT, 0), VI_SUCCESS);
  EXPECT_EQ(Get(VI_ATTR_ASRL_ALLOW_TRANSMIT, 2), 0u);
  ASSERT_EQ(Set(VI_ATTR_ASRL_ALLOW_TRANSMIT, 1), VI_SUCCESS);
  EXPECT_EQ(Get(VI_ATTR_ASRL_ALLOW_TRANSMIT, 2), 1u);

  const std::vector<w32::DWORD> escapes = peer_->EscapeFunctions();
  const std::vector<w32::DWORD> tail(escapes.end() - 7, escapes.end());
  EXPECT_EQ(tail, (std::vector<w32::DWORD>{w32::CLRRTS, w32::CLRDTR, w32::SETDTR, w32::SETBREAK,
                                           w32::CLRBREAK, w32::SETXOFF, w32::SETXON}));
}

struct Rollback {
  std::vector<std::pair<ViAttr, ViUInt32>> before;
  ViAttr attribute;
  ViUInt32 value;
  ViStatus status;
};

TEST_F(AttributeWrites, ALineFormatTheDeviceRefusesIsTakenBack) {
  const std::vector<Rollback> cases = {
      {{}, VI_ATTR_ASRL_BAUD, 19200, VI_ERROR_NSUP_ATTR_STATE},
      {{}, VI_ATTR_ASRL_PARITY, VI_ASRL_PAR_ODD, VI_ERROR_NSUP_ATTR_STATE},
      {{{VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_TWO}}, VI_ATTR_ASRL_DATA_BITS, 5, VI_ERROR_INV_SETUP},
      {{{VI_ATTR_ASRL_DATA_BITS, 5}, {VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_ONE5}},
       VI_ATTR_ASRL_DATA_BITS,
       6,
       VI_ERROR_INV_SETUP},
      {{}, VI_ATTR_ASRL_DATA_BITS, 7, VI_ERROR_SYSTEM_ERROR},
      {{{VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_TWO}},
       VI_ATTR_ASRL_DATA_BITS,
       6,
       VI_ERROR_SYSTEM_ERROR},
      {{{VI_ATTR_ASRL_DATA_BITS, 5}}, VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_TWO, VI_ERROR_INV_SETUP},
      {{}, VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_ONE5, VI_ERROR_INV_SETUP},
      {{{VI_ATTR_ASRL_DATA_BITS, 5}},
       VI_ATTR_ASRL_STOP_BITS,
       VI_ASRL_STOP_ONE5,
       VI_ERROR_SYSTEM_ERROR},
      {{}, VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_TWO, VI_ERROR_SYSTEM_ERROR},
  };
  for (const Rollback& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.attribute << " = " << c.value);
    Open();
    for (const auto& [attribute, value] : c.before) ASSERT_EQ(Set(attribute, value), VI_SUCCESS);
    const auto before = PortState(port());
    const w32::DCB programmed = *peer_->LastDcb();
    peer_->FailCall("SetCommState", w32::ERROR_INVALID_PARAMETER, w32sim::Times::Once);
    EXPECT_EQ(Set(c.attribute, c.value), c.status);
    EXPECT_EQ(PortState(port()), before);
    EXPECT_TRUE(SameDcb(*peer_->LastDcb(), programmed)) << "the device keeps the format it had";
    entry::viClose(vi_);
    peer_.reset();
  }
}

TEST_F(AttributeWrites, ABaudRateTheDeviceDoesNotKeepIsTakenBack) {
  Open();
  peer_->ReportBaudRate(57600, 57601);
  EXPECT_EQ(Set(VI_ATTR_ASRL_BAUD, 57600), VI_ERROR_NSUP_ATTR_STATE);
  EXPECT_EQ(Get(VI_ATTR_ASRL_BAUD, 4), 9600u);
  EXPECT_EQ(peer_->LastDcb()->BaudRate, 9600u);
}

class BoardWrites : public SerialSessionTest {
 protected:
  void OpenBoard(w32sim::Board board) {
    w32sim::DeviceOptions options;
    options.board = board;
    Open(options);
    port().Identity().SetBoardPort(true);
    if (board == w32sim::Board::Rs485) port().Identity().SetInterfaceKind(kInterfaceRs485);
  }
};

TEST_F(BoardWrites, DcdAndRiAreOutputsOfABoardPortWorkingAsDce) {
  OpenBoard(w32sim::Board::Rs232);
  EXPECT_EQ(Set(VI_ATTR_ASRL_DCD_STATE, 1), VI_ERROR_ATTR_READONLY) << "a DTE reads them";
  EXPECT_EQ(port().Requests().WireMode(), VI_ASRL_WIRE_232_DTE) << "the role was asked and cached";
  EXPECT_EQ(Set(VI_ATTR_ASRL_DCD_STATE, 2), VI_ERROR_NSUP_ATTR_STATE);

  ASSERT_EQ(Set(VI_ATTR_ASRL_WIRE_MODE, VI_ASRL_WIRE_232_DCE), VI_SUCCESS);
  EXPECT_EQ(peer_->BoardSettings().rs232Role, 1u);
  EXPECT_EQ(Set(VI_ATTR_ASRL_DCD_STATE, 1), VI_SUCCESS);
  EXPECT_TRUE(peer_->BoardSettings().dcdOutput);
  EXPECT_EQ(Set(VI_ATTR_ASRL_RI_STATE, 1), VI_SUCCESS);
  EXPECT_TRUE(peer_->BoardSettings().riOutput);
  EXPECT_EQ(Set(VI_ATTR_ASRL_RI_STATE, 0), VI_SUCCESS);
  EXPECT_FALSE(peer_->BoardSettings().riOutput);
}

TEST_F(BoardWrites, WireModesAreCheckedByPortKind) {
  OpenBoard(w32sim::Board::Rs232);
  EXPECT_EQ(Set(VI_ATTR_ASRL_WIRE_MODE, VI_ASRL_WIRE_485_4), VI_ERROR_NSUP_ATTR_STATE);
  EXPECT_EQ(Set(VI_ATTR_ASRL_WIRE_MODE, 0x83), VI_ERROR_NSUP_ATTR_STATE);
  EXPECT_EQ(Set(VI_ATTR_ASRL_WIRE_MODE, VI_ASRL_WIRE_232_AUTO), VI_SUCCESS);
  EXPECT_EQ(Get(VI_ATTR_ASRL_WIRE_MODE, 2), VI_ASRL_WIRE_232_AUTO);
  peer_.reset();
  entry::viClose(vi_);

  OpenBoard(w32sim::Board::Rs485);
  EXPECT_EQ(Set(VI_ATTR_ASRL_WIRE_MODE, 4), VI_ERROR_NSUP_ATTR_STATE);
  EXPECT_EQ(Set(VI_ATTR_ASRL_WIRE_MODE, 0xFFFFFFFF), VI_ERROR_NSUP_ATTR_STATE);
  EXPECT_EQ(Set(VI_ATTR_ASRL_WIRE_MODE, VI_ASRL_WIRE_232_DTE), VI_ERROR_NSUP_ATTR_STATE);
  EXPECT_EQ(Set(VI_ATTR_ASRL_WIRE_MODE, VI_ASRL_WIRE_485_2_AUTO), VI_SUCCESS);
  EXPECT_EQ(peer_->BoardSettings().rs485Mode, 3u);
  EXPECT_EQ(Get(VI_ATTR_ASRL_WIRE_MODE, 2), VI_ASRL_WIRE_485_2_AUTO);
  EXPECT_EQ(Set(VI_ATTR_ASRL_DCD_STATE, 1), VI_ERROR_ATTR_READONLY) << "only RS-232 boards";

  port().Identity().SetInterfaceKind(kInterfaceParallel);
  EXPECT_EQ(Set(VI_ATTR_ASRL_WIRE_MODE, VI_ASRL_WIRE_232_DTE), VI_ERROR_NSUP_ATTR);
}

}  // namespace
