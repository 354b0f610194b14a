// The device object on simulated devices: what it tells the device when it
// opens, programs, transfers, drives lines and asks the board driver.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "session/port_operations.h"
#include "test_port_fixture.h"

namespace {

using w32sim::Board;
using w32sim::Line;

TEST_F(PortTest, OpenProgramsTheDeviceFromTheDefaultsAndTheArguments) {
  Attach();
  ASSERT_EQ(OpenWith(3, kDevice, 19200, VI_ASRL_PAR_EVEN, 7, VI_ASRL_STOP_TWO, 100, 33),
            VI_SUCCESS);
  EXPECT_EQ(entry().IsOpen(), 1);
  EXPECT_EQ(entry().Identity().PortNumber(), 3);
  const auto dcb = peer_->LastDcb();
  ASSERT_TRUE(dcb);
  EXPECT_EQ(dcb->DCBlength, 28u);
  EXPECT_EQ(dcb->BaudRate, 19200u);
  EXPECT_EQ(dcb->fBinary, 1u);
  EXPECT_EQ(dcb->fParity, 1u);
  EXPECT_EQ(dcb->fErrorChar, 1u);
  EXPECT_EQ(dcb->Parity, w32::EVENPARITY);
  EXPECT_EQ(dcb->ByteSize, 7);
  EXPECT_EQ(dcb->StopBits, w32::TWOSTOPBITS);
  // rtsState and dtrState start as never set: both lines are asserted.
  EXPECT_EQ(dcb->fRtsControl, w32::RTS_CONTROL_ENABLE);
  EXPECT_EQ(dcb->fDtrControl, w32::DTR_CONTROL_ENABLE);
  EXPECT_EQ(dcb->fOutxCtsFlow | dcb->fOutxDsrFlow | dcb->fOutX | dcb->fInX, 0u);
  EXPECT_EQ(dcb->XonChar, 0x11);
  EXPECT_EQ(dcb->XoffChar, 0x13);
  EXPECT_EQ(dcb->XonLim, 16);
  EXPECT_EQ(settings().inputQueueSize, 100u);
  EXPECT_EQ(settings().outputQueueSize, 34u);
  w32::COMMTIMEOUTS timeouts = {};
  ASSERT_TRUE(w32::GetCommTimeouts(port().deviceHandle, &timeouts));
  EXPECT_EQ(timeouts.ReadIntervalTimeout, w32::MAXDWORD);
  EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 0u);
  EXPECT_EQ(timeouts.WriteTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(timeouts.WriteTotalTimeoutConstant, 500u);
  ViUInt32 rts = 0;
  EXPECT_EQ(LineState(kLineRts, &rts), VI_ERROR_SYSTEM_ERROR);
}

TEST_F(PortTest, TheDeviceControlBlockFollowsTheStoredState) {
  struct Case {
    const char* name;
    std::function<ViStatus()> change;
    ViStatus status;
    std::function<void(const w32::DCB&)> check;
  };
  const std::vector<Case> cases = {
      // Values without a device form never reach the device.
      {"parity 5", [&] { return Change([](LineValues& v) { v.parity = 5; }); },
       VI_ERROR_NSUP_ATTR_STATE,
       [](const w32::DCB& d) {
         EXPECT_EQ(d.Parity, 0);
         EXPECT_EQ(d.fParity, 0u);
         EXPECT_EQ(d.fErrorChar, 0u);
         EXPECT_EQ(d.BaudRate, 9600u);
         EXPECT_EQ(d.ByteSize, 8);
         EXPECT_EQ(d.StopBits, w32::ONESTOPBIT);
       }},
      {"stop bits 12", [&] { return Change([](LineValues& v) { v.stopBits = 12; }); },
       VI_ERROR_NSUP_ATTR_STATE, [](const w32::DCB& d) { EXPECT_EQ(d.StopBits, w32::ONESTOPBIT); }},
      {"input queue 100", [&] { return session::SetQueueSizes(entry(), 100, kUnchanged); },
       VI_SUCCESS,
       [](const w32::DCB& d) {
         EXPECT_EQ(d.XonLim, 16);
         EXPECT_EQ(d.XoffLim, 16);
       }},
      {"input queue 4096", [&] { return session::SetQueueSizes(entry(), 4096, kUnchanged); },
       VI_SUCCESS,
       [](const w32::DCB& d) {
         EXPECT_EQ(d.XonLim, 409);
         EXPECT_EQ(d.XoffLim, 409);
       }},
      {"input queue 20000", [&] { return session::SetQueueSizes(entry(), 20000, kUnchanged); },
       VI_SUCCESS,
       [](const w32::DCB& d) {
         EXPECT_EQ(d.XonLim, 1024);
         EXPECT_EQ(d.XoffLim, 1024);
       }},
      {"flow control 6 over unasserted lines",
       [&] {
         DriveLine(kOpRtsOff);
         DriveLine(kOpDtrOff);
         return Change(
             [](LineValues& v) { v.flowControl = VI_ASRL_FLOW_RTS_CTS | VI_ASRL_FLOW_DTR_DSR; });
       },
       VI_SUCCESS,
       [](const w32::DCB& d) {
         EXPECT_EQ(d.fOutxCtsFlow, 1u);
         EXPECT_EQ(d.fOutxDsrFlow, 1u);
         EXPECT_EQ(d.fRtsControl, w32::RTS_CONTROL_HANDSHAKE);
         EXPECT_EQ(d.fDtrControl, w32::DTR_CONTROL_HANDSHAKE);
         EXPECT_EQ(d.fOutX, 0u);
       }},
      {"unasserted lines without handshake",
       [&] {
         DriveLine(kOpRtsOff);
         DriveLine(kOpDtrOff);
         return Change([](LineValues& v) { v.flowControl = VI_ASRL_FLOW_XON_XOFF; });
       },
       VI_SUCCESS,
       [](const w32::DCB& d) {
         EXPECT_EQ(d.fRtsControl, w32::RTS_CONTROL_DISABLE);
         EXPECT_EQ(d.fDtrControl, w32::DTR_CONTROL_DISABLE);
         EXPECT_EQ(d.fOutX, 1u);
         EXPECT_EQ(d.fInX, 1u);
       }},
      {"special characters and NUL discarding",
       [&] {
         return Change([](LineValues& v) {
           v.discardNull = 1;
           v.replaceChar = '?';
           v.xonChar = 'Q';
           v.xoffChar = 'S';
         });
       },
       VI_SUCCESS,
       [](const w32::DCB& d) {
         EXPECT_EQ(d.fNull, 1u);
         EXPECT_EQ(d.ErrorChar, '?');
         EXPECT_EQ(d.XonChar, 'Q');
         EXPECT_EQ(d.XoffChar, 'S');
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Attach();
    ASSERT_EQ(OpenPort(), VI_SUCCESS);
    EXPECT_EQ(c.change(), c.status);
    const auto dcb = peer_->LastDcb();
    ASSERT_TRUE(dcb);
    c.check(*dcb);
    port().Close();
    peer_.reset();
  }
}

TEST_F(PortTest, OpenChecksTheLineFormatBeforeTouchingTheDevice) {
  Attach();
  EXPECT_EQ(OpenWith(3, kDevice, 19200, 5, 7, VI_ASRL_STOP_TWO, 0, 0), VI_ERROR_NSUP_ATTR_STATE);
  EXPECT_FALSE(peer_->IsOpen());
  EXPECT_FALSE(peer_->LastDcb());
  EXPECT_EQ(settings(), LineValues{});
  EXPECT_EQ(OpenWith(3, kDevice, 19200, VI_ASRL_PAR_ODD, 7, VI_ASRL_STOP_TWO, 0, 0), VI_SUCCESS);
  EXPECT_EQ(peer_->LastDcb()->BaudRate, 19200u);
  EXPECT_EQ(peer_->LastDcb()->Parity, w32::ODDPARITY);
}

TEST_F(PortTest, ABaudRateReportedBackDifferentlyFailsTheOpenAndLeavesNothingOpen) {
  Attach();
  peer_->ReportBaudRate(115200, 115201);
  EXPECT_EQ(OpenPort(kDevice, 115200), VI_ERROR_NSUP_ATTR_STATE);
  EXPECT_EQ(entry().IsOpen(), 0);
  EXPECT_FALSE(peer_->IsOpen());
  for (const w32::OVERLAPPED* record :
       {&entry().Requests().ReadRecord(), &entry().Requests().WriteRecord(),
        &entry().Events().Request()}) {
    EXPECT_EQ(record->hEvent, nullptr);
  }
  EXPECT_EQ(port().Close(), VI_SUCCESS);
  // The port opens again, from the defaults and the new arguments.
  EXPECT_EQ(OpenPort(kDevice, 57600), VI_SUCCESS);
  EXPECT_EQ(peer_->LastDcb()->BaudRate, 57600u);
}

TEST_F(PortTest, CloseReleasesEveryHandleOpenCreatedOnce) {
  Attach();
  ASSERT_EQ(OpenPort(), VI_SUCCESS);
  const std::vector<w32::HANDLE> events = {
      entry().Requests().ReadRecord().hEvent, entry().Requests().WriteRecord().hEvent,
      entry().Events().Request().hEvent, entry().Requests().ControlRecord().hEvent};
  for (w32::HANDLE event : events) ASSERT_NE(event, nullptr);
  EXPECT_EQ(port().Close(), VI_SUCCESS);
  EXPECT_FALSE(peer_->IsOpen());
  EXPECT_EQ(peer_->Purges(), (std::vector<w32::DWORD>{w32::PURGE_RXCLEAR | w32::PURGE_TXCLEAR}));
  for (w32::HANDLE event : events) {
    EXPECT_FALSE(w32::SetEvent(event));
    EXPECT_EQ(w32::GetLastError(), w32::ERROR_INVALID_HANDLE);
  }
  EXPECT_EQ(port().Close(), VI_SUCCESS);
  EXPECT_EQ(peer_->Purges().size(), 1u);
}

TEST_F(PortTest, OpenOnAnOpenPortIsBusyAndChangesNothing) {
  Attach();
  ASSERT_EQ(OpenPort(), VI_SUCCESS);
  ASSERT_EQ(Change([](LineValues& v) { v.flowControl = VI_ASRL_FLOW_XON_XOFF; }), VI_SUCCESS);
  EXPECT_EQ(OpenPort(kDevice, 300), VI_ERROR_RSRC_BUSY);
  EXPECT_EQ(entry().IsOpen(), 1);
  EXPECT_EQ(settings().baudRate, 9600u);
  EXPECT_EQ(settings().flowControl, VI_ASRL_FLOW_XON_XOFF);
  // After a close, the next open starts from the defaults.
  port().Close();
  ASSERT_EQ(OpenPort(kDevice, 300), VI_SUCCESS);
  EXPECT_EQ(settings().flowControl, VI_ASRL_FLOW_NONE);
  EXPECT_EQ(settings().baudRate, 300u);
}

TEST_F(PortTest, OpenReportsAbsentAndBusyPorts) {
  EXPECT_EQ(OpenPort("NOSUCHPORT"), VI_ERROR_RSRC_NFOUND);
  Attach();
  w32::HANDLE other = nullptr;
  ASSERT_EQ(portPlatform->OpenDevice(3, kDevice, &other, nullptr), VI_SUCCESS);
  EXPECT_EQ(OpenPort(), VI_ERROR_RSRC_BUSY);
  EXPECT_EQ(entry().IsOpen(), 0);
  portPlatform->CloseDevice(other);
}

TEST_F(PortTest, QueueSizesAreRoundedAndWrittenBack) {
  struct Case {
    ViUInt32 asked;
    ViUInt32 stored;
  };
  for (const Case& c : std::vector<Case>{
           {0, 640}, {1, 32}, {7, 32}, {31, 32}, {32, 32}, {33, 34}, {4095, 4096}, {4096, 4096}}) {
    SCOPED_TRACE(testing::Message() << c.asked);
    EXPECT_EQ(RoundQueueSize(c.asked), c.stored) << c.asked;
  }
  EXPECT_EQ(session::SetQueueSizes(entry(), 100, 100), VI_ERROR_SYSTEM_ERROR);  // not open
  Attach();
  ASSERT_EQ(OpenPort(), VI_SUCCESS);
  EXPECT_EQ(session::SetQueueSizes(entry(), kUnchanged, 33), VI_SUCCESS);
  EXPECT_EQ(settings().inputQueueSize, 640u);
  EXPECT_EQ(settings().outputQueueSize, 34u);
  peer_->FailCall("SetCommState", w32::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(session::SetQueueSizes(entry(), 1000, kUnchanged), VI_ERROR_ALLOC);
  EXPECT_EQ(settings().inputQueueSize, 640u) << "a size the device refused is not kept";
}

// A transmit line held by CTS keeps what is written in the device's queue.
class HeldLine : public PortTest {
 protected:
  void Hold(std::size_t deviceQueueBytes, Board board = Board::None) {
    w32sim::DeviceOptions options;
    options.transmitQueueBytes = deviceQueueBytes;
    options.board = board;
    Attach(options);
    peer_->SetLine(Line::Cts, false);
    ASSERT_EQ(OpenPort(), VI_SUCCESS);
    ASSERT_EQ(Change([](LineValues& v) { v.flowControl = VI_ASRL_FLOW_RTS_CTS; }), VI_SUCCESS);
  }
  ViUInt32 Write(ViUInt32 count) {
    const std::string data(count, 'w');
    ViUInt32 written = 12345;
    EXPECT_EQ(port().Write(data.data(), count, &written, 0), VI_SUCCESS);
    return written;
  }
};

TEST_F(HeldLine, AWriteOffersNoMoreThanTheFreeSpaceOfTheTransmitQueue) {
  Hold(4096);
  EXPECT_EQ(Write(600), 600u);
  EXPECT_EQ(Write(1000), 40u);
  EXPECT_EQ(Write(1000), 0u);
  ViUInt32 queued = 0;
  EXPECT_EQ(port().GetOutputCount(&queued), VI_SUCCESS);
  EXPECT_EQ(queued, 640u);
  peer_->SetLine(Line::Cts, true);
  ASSERT_TRUE(peer_->WaitSent(640, std::chrono::seconds(5)));
}

// The device's own queue is smaller than the port's transmit queue size:
// a write takes what fits and gives up on the rest at the write time-out.
TEST_F(HeldLine, AWriteCutShortByTheDeviceTimeOutSucceedsWithTheBytesSent) {
  Hold(100);
  EXPECT_EQ(Write(300), 100u);
  // A device that reports the time-out as an error is no different.
  peer_->FailCall("WriteFile", w32::ERROR_COUNTER_TIMEOUT);
  EXPECT_EQ(Write(10), 0u);
}

TEST_F(HeldLine, BeginAndEndWriteSplitAWrite) {
  Hold(100);
  ViUInt32 written = 0;
  EXPECT_EQ(port().BeginWrite("abc", 3, &written), VI_SUCCESS_SYNC);
  EXPECT_EQ(written, 3u);
  const std::string data(300, 'x');
  ASSERT_EQ(port().BeginWrite(data.data(), 300, &written), VI_SUCCESS);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(port().EndWrite(&written, 0), VI_ERROR_TMO);  // still running
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(port().EndWrite(&written, w32::INFINITE), VI_SUCCESS);
  EXPECT_EQ(written, 97u);
}

// Attribute accesses are not serialised with transfers: a driver request
// must not disturb the request record of a write still running.
TEST_F(HeldLine, ADriverRequestDuringARunningWriteLeavesTheWriteAlone) {
  Hold(100, Board::Rs232);
  const std::string data(300, 'x');
  ViUInt32 written = 0;
  ASSERT_EQ(port().BeginWrite(data.data(), 300, &written), VI_SUCCESS);
  ViUInt16 value = 0;
  EXPECT_EQ(port().Set232WireMode(VI_ASRL_WIRE_232_DCE), VI_SUCCESS);
  EXPECT_EQ(port().GetConnected(&value), VI_SUCCESS);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(port().EndWrite(&written, 0), VI_ERROR_TMO);
  EXPECT_EQ(w32::WaitForSingleObject(entry().Requests().WriteRecord().hEvent, 5000),
            w32::WAIT_OBJECT_0);
  EXPECT_EQ(port().EndWrite(&written, w32::INFINITE), VI_SUCCESS);
  EXPECT_EQ(written, 100u);
}

TEST_F(PortTest, AWriteFailureIsReported) {
  Attach();
  ASSERT_EQ(OpenPort(), VI_SUCCESS);
  ViUInt32 written = 9;
  peer_->FailCall("WriteFile", w32::ERROR_GEN_FAILURE);
  EXPECT_EQ(port().Write("abc", 3, &written, 0), VI_ERROR_SYSTEM_ERROR);
  EXPECT_EQ(written, 0u);
  peer_->FailCall("WriteFile", w32::ERROR_GEN_FAILURE);
  EXPECT_EQ(port().BeginWrite("abc", 3, &written), VI_ERROR_SYSTEM_ERROR);
  EXPECT_EQ(written, 0u);
}

TEST_F(PortTest, BytesMoveBothWays) {
  Attach();
  ASSERT_EQ(OpenPort(), VI_SUCCESS);
  char buffer[16] = {};
  ViUInt32 read = 77;
  EXPECT_EQ(port().Read(buffer, sizeof buffer, &read, w32::INFINITE), VI_SUCCESS);
  EXPECT_EQ(read, 0u);
  peer_->Send("reply\n");
  EXPECT_EQ(port().Read(buffer, sizeof buffer, &read, w32::INFINITE), VI_SUCCESS);
  EXPECT_EQ(std::string(buffer, read), "reply\n");
  ViUInt32 written = 0;
  EXPECT_EQ(port().Write("*IDN?\n", 6, &written, w32::INFINITE), VI_SUCCESS);
  EXPECT_EQ(written, 6u);
  ASSERT_TRUE(peer_->WaitSent(6, std::chrono::seconds(5)));
  EXPECT_EQ(peer_->TakeSentBytes(), "*IDN?\n");
  peer_->Unplug();
  EXPECT_EQ(port().Read(buffer, sizeof buffer, &read, 0), VI_ERROR_CONN_LOST);
}

TEST_F(PortTest, LineErrorsComeOutByPrecedenceOnceEach) {
  struct Case {
    w32::DWORD bits;
    ViStatus first;
  };
  const std::vector<Case> cases = {
      {w32::CE_FRAME | w32::CE_OVERRUN | w32::CE_RXPARITY | w32::CE_BREAK, VI_ERROR_ASRL_FRAMING},
      {w32::CE_FRAME | w32::CE_RXPARITY, VI_ERROR_ASRL_FRAMING},
      {w32::CE_OVERRUN | w32::CE_RXPARITY | w32::CE_BREAK, VI_ERROR_ASRL_OVERRUN},
      {w32::CE_RXPARITY | w32::CE_BREAK, VI_ERROR_ASRL_PARITY},
      {w32::CE_BREAK, VI_ERROR_IO},
      {w32::CE_RXOVER | w32::CE_TXFULL, VI_SUCCESS},
  };
  Attach();
  ASSERT_EQ(OpenPort(), VI_SUCCESS);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits);
    peer_->InjectErrors(c.bits);
    // Bits seen by a queue count are kept for the report.
    ViUInt32 count = 0;
    EXPECT_EQ(port().GetInputCount(&count), VI_SUCCESS);
    EXPECT_EQ(port().TakeLineError(), c.first) << c.bits;
    EXPECT_EQ(port().TakeLineError(), VI_SUCCESS) << c.bits;
  }
}

TEST_F(PortTest, DiscardsAndFlushMapFailuresToIoErrors) {
  Attach();
  ASSERT_EQ(OpenPort(), VI_SUCCESS);
  peer_->Send("stale");
  peer_->InjectErrors(w32::CE_FRAME);
  EXPECT_EQ(port().DiscardInput(), VI_SUCCESS);
  EXPECT_EQ(port().TakeLineError(), VI_SUCCESS);
  ViUInt32 count = 9;
  EXPECT_EQ(port().GetInputCount(&count), VI_SUCCESS);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(port().DiscardOutput(), VI_SUCCESS);
  EXPECT_EQ(port().FlushOutput(), VI_SUCCESS);
  EXPECT_EQ(peer_->Purges(), (std::vector<w32::DWORD>{w32::PURGE_RXCLEAR, w32::PURGE_TXCLEAR}));
  peer_->FailCall("PurgeComm", w32::ERROR_GEN_FAILURE, w32sim::Times::Always);
  EXPECT_EQ(port().DiscardInput(), VI_ERROR_IO);
  EXPECT_EQ(port().DiscardOutput(), VI_ERROR_IO);
  EXPECT_EQ(port().Close(), VI_ERROR_SYSTEM_ERROR);
  EXPECT_EQ(entry().IsOpen(), 0);
  EXPECT_FALSE(peer_->IsOpen());
}

TEST_F(PortTest, SetLineStateDrivesTheLinesAndRecordsTheirState) {
  struct Case {
    ViUInt32 op;
    w32::DWORD function;
    ViInt32 line;
    ViUInt32 value;
  };
  const std::vector<Case> cases = {
      {kOpRtsOn, w32::SETRTS, kLineRts, 1},
      {kOpRtsOff, w32::CLRRTS, kLineRts, 0},
      {kOpDtrOn, w32::SETDTR, kLineDtr, 1},
      {kOpDtrOff, w32::CLRDTR, kLineDtr, 0},
      {kOpBreakOn, w32::SETBREAK, kLineBreak, 1},
      {kOpBreakOff, w32::CLRBREAK, kLineBreak, 0},
      {kOpXoff, w32::SETXOFF, kLineTransmitAllowed, 0},
      {kOpXon, w32::SETXON, kLineTransmitAllowed, 1},
  };
  Attach();
  ASSERT_EQ(OpenPort(), VI_SUCCESS);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.op);
    ASSERT_EQ(DriveLine(c.op), VI_SUCCESS) << c.op;
    EXPECT_EQ(peer_->EscapeFunctions().back(), c.function) << c.op;
    ViUInt32 value = 99;
    EXPECT_EQ(LineState(c.line, &value), VI_SUCCESS) << c.op;
    EXPECT_EQ(value, c.value) << c.op;
  }
  EXPECT_FALSE(peer_->Rts());
  EXPECT_FALSE(peer_->Dtr());
  EXPECT_EQ(DriveLine(12), VI_ERROR_INV_PARAMETER);
  peer_->FailCall("EscapeCommFunction", w32::ERROR_ACCESS_DENIED);
  EXPECT_EQ(DriveLine(kOpRtsOn), VI_ERROR_CONN_LOST);
  ViUInt32 value = 99;
  EXPECT_EQ(LineState(kLineRts, &value), VI_SUCCESS);
  EXPECT_EQ(value, 0u);  // the failed request recorded nothing
}

TEST_F(PortTest, GetLineStateReadsTheModemLinesFirst) {
  Attach();
  ASSERT_EQ(OpenPort(), VI_SUCCESS);
  struct Case {
    Line line;
    ViInt32 id;
    ViUInt32 bit;
  };
  const std::vector<Case> cases = {{Line::Cts, kLineCts, w32::MS_CTS_ON},
                                   {Line::Dsr, kLineDsr, w32::MS_DSR_ON},
                                   {Line::Ri, kLineRi, w32::MS_RING_ON},
                                   {Line::Dcd, kLineDcd, w32::MS_RLSD_ON}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "line attribute " << c.id);
    ViUInt32 value = 0;
    peer_->SetLine(c.line, true);
    EXPECT_EQ(LineState(c.id, &value), VI_SUCCESS);
    EXPECT_EQ(value, c.bit);
    peer_->SetLine(c.line, false);
    EXPECT_EQ(LineState(c.id, &value), VI_SUCCESS);
    EXPECT_EQ(value, 0u);
  }
  ViUInt32 value = 0;
  EXPECT_EQ(LineState(kLineDtr, &value), VI_ERROR_SYSTEM_ERROR);  // never set
  EXPECT_EQ(LineState(11, &value), VI_ERROR_INV_PARAMETER);
  EXPECT_EQ(LineState(20, &value), VI_ERROR_INV_PARAMETER);
  // The modem status is read even for answers from the stored state.
  peer_->FailCall("GetCommModemStatus", w32::ERROR_ACCESS_DENIED, w32sim::Times::Always);
  EXPECT_EQ(LineState(kLineBreak, &value), VI_ERROR_CONN_LOST);
  EXPECT_EQ(LineState(20, &value), VI_ERROR_CONN_LOST);
}

TEST_F(PortTest, SendBreakHoldsTheBreakForItsDuration) {
  Attach();
  ASSERT_EQ(OpenPort(), VI_SUCCESS);
  EXPECT_EQ(entry().Line().SendBreak(port(), 250), VI_SUCCESS);
  EXPECT_EQ(settings().breakState, 0);
  EXPECT_EQ(peer_->EscapeFunctions(), (std::vector<w32::DWORD>{w32::SETBREAK, w32::CLRBREAK}));
  const auto sent = peer_->TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].isBreak);
  EXPECT_GE(sent[0].breakLength.count(), 245);
}

TEST_F(PortTest, WithoutTheBoardDriverTheRequestsFallBack) {
  Attach();
  ASSERT_EQ(OpenPort(), VI_SUCCESS);
  ViUInt16 mode = 0;
  EXPECT_EQ(port().Get232WireMode(&mode), VI_SUCCESS);
  EXPECT_EQ(mode, VI_ASRL_WIRE_232_DTE);
  EXPECT_EQ(port().Get485WireMode(&mode), VI_SUCCESS);
  EXPECT_EQ(mode, 0xFFFF);
  EXPECT_EQ(port().GetConnected(&mode), VI_ERROR_NSUP_ATTR);
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(port().GetDetected232Mode(&mode), VI_ERROR_NSUP_ATTR);
  EXPECT_EQ(mode, 0xFFFF);
  EXPECT_EQ(port().Set232WireMode(VI_ASRL_WIRE_232_DCE), VI_ERROR_NSUP_ATTR_STATE);
  EXPECT_EQ(entry().Requests().WireMode(), 0xFFFF);
  EXPECT_EQ(port().Set232WireMode(VI_ASRL_WIRE_232_DTE), VI_SUCCESS);
  EXPECT_EQ(entry().Requests().WireMode(), VI_ASRL_WIRE_232_DTE);
  EXPECT_EQ(port().Set485WireMode(VI_ASRL_WIRE_485_4), VI_ERROR_SYSTEM_ERROR);
  EXPECT_EQ(port().SetLineState(kOpDcdOn), VI_ERROR_ATTR_READONLY);
  // Refused before any request goes out.
  const auto codes = peer_->ControlCodes().size();
  EXPECT_EQ(port().Set485WireMode(4), VI_ERROR_INV_PARAMETER);
  EXPECT_EQ(port().Set485WireMode(-1), VI_ERROR_INV_PARAMETER);
  EXPECT_EQ(port().Set232WireMode(0x83), VI_ERROR_INV_PARAMETER);
  EXPECT_EQ(peer_->ControlCodes().size(), codes);
}

TEST_F(PortTest, ABoardAnswersTheWireModeAndLineRequests) {
  ASSERT_NO_FATAL_FAILURE(OpenOnBoard(Board::Rs232));
  ViUInt16 mode = 0;
  EXPECT_EQ(port().Set232WireMode(VI_ASRL_WIRE_232_DCE), VI_SUCCESS);
  EXPECT_EQ(peer_->BoardSettings().rs232Role, 1u);
  EXPECT_EQ(port().Get232WireMode(&mode), VI_SUCCESS);
  EXPECT_EQ(mode, VI_ASRL_WIRE_232_DCE);
  EXPECT_EQ(port().SetLineState(kOpDcdOn), VI_SUCCESS);
  EXPECT_EQ(port().SetLineState(kOpRiOn), VI_SUCCESS);
  EXPECT_TRUE(peer_->BoardSettings().dcdOutput);
  EXPECT_TRUE(peer_->BoardSettings().riOutput);
  EXPECT_EQ(port().SetLineState(kOpRiOff), VI_SUCCESS);
  EXPECT_FALSE(peer_->BoardSettings().riOutput);

  // Automatic role: DCD and RI only once the board detected DCE.
  ASSERT_EQ(port().Set232WireMode(VI_ASRL_WIRE_232_AUTO), VI_SUCCESS);
  peer_->SetDetected(0, 1);
  const auto codes = peer_->ControlCodes().size();
  EXPECT_EQ(port().SetLineState(kOpDcdOff), VI_ERROR_ATTR_READONLY);
  EXPECT_EQ(peer_->ControlCodes().size(), codes + 1);  // only the detection request
  EXPECT_TRUE(peer_->BoardSettings().dcdOutput);
  peer_->SetDetected(1, 0);
  EXPECT_EQ(port().SetLineState(kOpDcdOff), VI_SUCCESS);
  EXPECT_FALSE(peer_->BoardSettings().dcdOutput);
  EXPECT_EQ(port().GetConnected(&mode), VI_SUCCESS);
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(port().GetDetected232Mode(&mode), VI_SUCCESS);
  EXPECT_EQ(mode, VI_ASRL_WIRE_232_DCE);
}

TEST_F(PortTest, AnRs485BoardTakesItsWireModes) {
  ASSERT_NO_FATAL_FAILURE(OpenOnBoard(Board::Rs485));
  ViUInt16 mode = 0;
  EXPECT_EQ(port().Set485WireMode(VI_ASRL_WIRE_485_2_DTR_CTRL), VI_SUCCESS);
  EXPECT_EQ(entry().Requests().WireMode(), VI_ASRL_WIRE_485_2_DTR_CTRL);
  EXPECT_EQ(peer_->BoardSettings().rs485Mode, 2u);
  EXPECT_EQ(port().Get485WireMode(&mode), VI_SUCCESS);
  EXPECT_EQ(mode, VI_ASRL_WIRE_485_2_DTR_CTRL);
}

TEST_F(PortTest, ABoardThatWritesNoAnswerLeavesTheFillValues) {
  ASSERT_NO_FATAL_FAILURE(OpenOnBoard(Board::Rs232));
  peer_->SetAnswerWithoutData(true);
  ViUInt16 mode = 0;
  EXPECT_EQ(port().Get232WireMode(&mode), VI_SUCCESS);
  EXPECT_EQ(mode, VI_ASRL_WIRE_232_DTE);
  EXPECT_EQ(port().Get485WireMode(&mode), VI_SUCCESS);
  EXPECT_EQ(mode, 0xFFFF);
  EXPECT_EQ(port().GetConnected(&mode), VI_ERROR_NSUP_ATTR);
  EXPECT_EQ(port().GetDetected232Mode(&mode), VI_ERROR_NSUP_ATTR);
  EXPECT_EQ(mode, 0xFFFF);
}

TEST_F(PortTest, AParallelPortGetsNoLineSettingsAndNoPurges) {
  Attach({}, "LPT7");
  // Line settings a serial port would refuse are not even looked at.
  ASSERT_EQ(OpenWith(7, "LPT7", 1, 9, 3, 1, 0, 0), VI_SUCCESS);
  EXPECT_EQ(entry().Identity().InterfaceKind(), kInterfaceParallel);
  EXPECT_FALSE(peer_->LastDcb());
  EXPECT_EQ(settings().baudRate, 9600u);
  ViUInt32 value = 0;
  EXPECT_EQ(LineState(kLineCts, &value), VI_ERROR_INV_SETUP);
  EXPECT_EQ(port().SetLineState(kOpRtsOn), VI_ERROR_INV_SETUP);
  EXPECT_EQ(port().GetInputCount(&value), VI_SUCCESS);
  EXPECT_EQ(port().DiscardInput(), VI_SUCCESS);
  EXPECT_EQ(port().DiscardOutput(), VI_SUCCESS);
  EXPECT_EQ(port().TakeLineError(), VI_SUCCESS);
  EXPECT_EQ(port().Close(), VI_SUCCESS);
  EXPECT_TRUE(peer_->Purges().empty());
}

TEST_F(PortTest, AParallelPortReadWaitsForItsTimeOutAndEndsAtAFailure) {
  Attach({}, "LPT2");
  ASSERT_EQ(OpenWith(2, "LPT2", 9600, 0, 8, 10, 0, 0), VI_SUCCESS);
  char buffer[4];
  ViUInt32 read = 9;
  EXPECT_EQ(port().Read(buffer, sizeof buffer, &read, 30), VI_ERROR_TMO);
  EXPECT_EQ(read, 0u);
  peer_->Send("data");
  EXPECT_EQ(port().Read(buffer, sizeof buffer, &read, 5000), VI_SUCCESS);
  EXPECT_EQ(std::string(buffer, read), "data");
  peer_->Unplug();
  // The failure ends the wait at once, long before the time-out.
  EXPECT_EQ(port().Read(buffer, sizeof buffer, &read, 60000), VI_ERROR_CONN_LOST);
}

TEST_F(PortTest, GetPortNamePrefersTheDescriptionThenTheConfiguredName) {
  EXPECT_EQ(entry().Identity().PortNumber(), 0);
  char name[256] = "untouched";
  EXPECT_EQ(port().GetPortName(name), 0);
  EXPECT_STREQ(name, "untouched");
  entry().Identity().SetPortNumber(3);
  EXPECT_EQ(port().GetPortName(name), 1);
  EXPECT_STREQ(name, "COM3");

  WriteConf("[ASRL-RSRC-ALIAS]\nNumOfResources=1\nName0=ASRL3::INSTR\nSystemName0=ttyUSB0\n");
  table_.slots[3] = {0, kSlotEnabled, 0};
  EXPECT_EQ(port().GetPortName(name), 1);
  EXPECT_STREQ(name, "ttyUSB0");
  entry().Identity().SetHardwareDescription("COM3 - USB Serial Port");
  EXPECT_EQ(port().GetPortName(name), 1);
  EXPECT_STREQ(name, "COM3 - USB Serial Port");
  table_.slots[3].slotState = kSlotDisabled;
  EXPECT_EQ(port().GetPortName(name), 1);
  EXPECT_STREQ(name, "COM3");
}

}  // namespace
