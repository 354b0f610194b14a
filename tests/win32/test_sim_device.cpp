// Simulated devices through the system layer's own calls: what the plug-in
// sees of the far end, and what the far end sees of the plug-in.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "leak_check.h"
#include "registry_test_api.h"
#include "sim/board_codes.h"
#include "sim_peer.h"
#include "system_test_api.h"
#include "w32.h"
#include "waiting.h"

namespace {

using namespace w32;
using namespace std::chrono_literals;
using namespace w32::sim;  // the board control codes
using w32sim::Line;
using w32sim::Times;

// Most tests hold both ends of one simulated port: port is the handle the system calls work on,
// and peer is the far end that sends bytes, moves lines, injects failures and records what
// arrived. The SimPort fixture creates the peer first, opens the port on its name, and on the way
// out closes the handles before it looks for leaks. Requests are overlapped and share one record
// and one event, so the helpers finish each before the next begins. The parameterized suites run
// one body over a table of lines, errors, calls or board requests. The last tests have no peer and
// reach built-in far ends through a registry mapping.
constexpr DWORD Bound = 5000;  // ms; no test waits longer for anything
constexpr const char* PortPath = "\\\\.\\SIMTEST";

// Checks nothing itself, so tests can use it for opens that must fail. It asks for no sharing, and
// the caller owns the handle.
HANDLE OpenPort(const char* path) {
  return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OVERLAPPED, nullptr);
}

class SimPort : public testing::Test {
 protected:
  void TearDown() override {
    // A test that closes the port itself has to set it back to INVALID_HANDLE_VALUE, or it would
    // be closed twice here.
    if (port != INVALID_HANDLE_VALUE) CloseHandle(port);
    CloseHandle(event);
    peer.reset();  // the far end holds the device until it goes
    // Runs last, so any handle a test created and did not close fails that test.
    EXPECT_EQ(leaks.LeftBehind(), "");
  }

  void Open(w32sim::DeviceOptions options = {}) {
    // The device has to exist before its name can be opened. An ASSERT in here leaves just this
    // helper; the test itself runs on.
    peer = w32sim::CreateDevice("SIMTEST", std::move(options));
    ASSERT_NE(peer, nullptr);
    OpenPath(PortPath);
  }

  // Also used alone, for ports mapped in the registry; peer then stays null.
  void OpenPath(const char* path) {
    port = OpenPort(path);
    ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
    // A largest interval with zero totals makes a read return at once with what is there, even
    // nothing. Read relies on this, and tests that need a read to pend set other timeouts first.
    COMMTIMEOUTS immediate{MAXDWORD, 0, 0, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(port, &immediate));
  }

  // Finishes an overlapped request within the bound; its byte count, or
  // nothing when it failed (the error is then in GetLastError).
  std::optional<DWORD> Finish(BOOL started) {
    // A request that ended at once takes the same path as one that pends, since both signal the
    // event. The last error is read here, so nothing between the start and this call may change it
    // on this thread.
    if (!started && GetLastError() != ERROR_IO_PENDING) return std::nullopt;
    EXPECT_EQ(WaitForSingleObject(event, Bound), WAIT_OBJECT_0) << "request did not end";
    DWORD count = 0;
    // Does not wait again. If the wait above ran out, this call fails too and the result is empty.
    if (!GetOverlappedResult(port, &overlapped, &count, FALSE)) return std::nullopt;
    return count;
  }

  std::optional<DWORD> Write(std::string_view bytes) {
    // The record is built afresh, as it still holds the outcome of the previous request.
    overlapped = {0, 0, 0, 0, event};
    // The count may be smaller than the text when the write timed out. No count pointer is passed,
    // because Finish fetches the count.
    return Finish(
        WriteFile(port, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &overlapped));
  }

  // One read, which under the timeouts set by OpenPath may well succeed with 0 bytes. An empty
  // result means that it failed.
  std::optional<DWORD> ReadSome(char* buffer, DWORD size) {
    overlapped = {0, 0, 0, 0, event};
    return Finish(ReadFile(port, buffer, size, nullptr, &overlapped));
  }

  // Reads until `size` bytes have come or the bound has passed.
  std::string Read(std::size_t size) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Bound);
    while (got.size() < size && std::chrono::steady_clock::now() < deadline) {
      // Asks just for what is missing, so it cannot take bytes beyond size: after "x" of Read(3)
      // the next request is for 2.
      std::vector<char> buffer(size - got.size());
      const auto count = ReadSome(buffer.data(), static_cast<DWORD>(buffer.size()));
      if (!count) break;
      got.append(buffer.data(), *count);
      // Nothing had come yet. Waiting up to 50 ms for input keeps the loop from spinning and still
      // lets it look at the deadline.
      if (*count == 0) WaitForCommActivity(port, COMM_ACTIVITY_INPUT, 50);
    }
    return got;
  }

  // The events a WaitCommEvent started before `cause` reports.
  template <class Cause>
  DWORD EventsOf(DWORD mask, Cause cause) {
    EXPECT_TRUE(SetCommMask(port, mask));
    DWORD events = 0;
    overlapped = {0, 0, 0, 0, event};
    const BOOL started = WaitCommEvent(port, &events, &overlapped);
    // The wait is already under way, so the event cannot slip by before anyone listens. The cause
    // must leave this thread's last error alone, since Finish still reads it to see that the wait
    // pends.
    cause();
    if (!Finish(started)) return 0;
    return events;
  }

  // Reading the errors also clears them, so a second call shows just what came in between.
  DWORD ClearErrors() {
    DWORD errors = 0;
    COMSTAT stat{};
    EXPECT_TRUE(ClearCommError(port, &errors, &stat));
    return errors;
  }

  // Members are built in the order they are declared, so this one comes before the event below;
  // the two should not change places.
  testenv::LeakCheck leaks{w32test::OpenHandleCount};
  std::unique_ptr<w32sim::Peer> peer;
  HANDLE port = INVALID_HANDLE_VALUE;
  // Manual reset keeps it signalled after the wait in Finish. Each new request has to unsignal it,
  // or Finish would go on before the request has ended.
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED overlapped{};
};

// --- modem lines ---

struct LineCase {
  Line line;
  // Events and status bits are separate sets of constants, so each line needs one of both.
  DWORD event;
  DWORD status;
};

class SimModemLines : public SimPort, public testing::WithParamInterface<LineCase> {};

TEST_P(SimModemLines, ChangeRaisesItsEventAndShowsInTheStatus) {
  Open();
  const LineCase c = GetParam();
  // All four lines are watched, so an event from the wrong line would break the comparison.
  const DWORD all = EV_CTS | EV_DSR | EV_RLSD | EV_RING;
  EXPECT_EQ(EventsOf(all, [&] { peer->SetLine(c.line, true); }), c.event);
  DWORD status = 0;
  ASSERT_TRUE(GetCommModemStatus(port, &status));
  EXPECT_EQ(status, c.status);
  // Turning the line off raises the same event as turning it on; the status bit is what tells the
  // two apart.
  EXPECT_EQ(EventsOf(all, [&] { peer->SetLine(c.line, false); }), c.event);
  ASSERT_TRUE(GetCommModemStatus(port, &status));
  EXPECT_EQ(status, 0u);
}

// Back at its level before the device looks, the line still raises its event.
TEST_P(SimModemLines, APulseRaisesItsEventThoughTheLevelIsBack) {
  Open();
  const LineCase c = GetParam();
  // Both changes happen inside the cause, so the level is the same before and after. The event has
  // to come from the change itself, not from comparing levels.
  EXPECT_EQ(EventsOf(EV_CTS | EV_DSR | EV_RLSD | EV_RING,
                     [&] {
                       peer->SetLine(c.line, true);
                       peer->SetLine(c.line, false);
                     }),
            c.event);
}

INSTANTIATE_TEST_SUITE_P(Sim, SimModemLines,
                         testing::Values(LineCase{Line::Cts, EV_CTS, MS_CTS_ON},
                                         LineCase{Line::Dsr, EV_DSR, MS_DSR_ON},
                                         LineCase{Line::Dcd, EV_RLSD, MS_RLSD_ON},
                                         LineCase{Line::Ri, EV_RING, MS_RING_ON}));

// --- line errors and breaks ---

class SimLineErrors : public SimPort, public testing::WithParamInterface<DWORD> {};

TEST_P(SimLineErrors, InjectedBitIsReportedOnce) {
  Open();
  peer->InjectErrors(GetParam());
  // The first call returns the injected bits and clears them, so the second finds 0. The last case
  // injects two bits and expects both in one answer.
  EXPECT_EQ(ClearErrors(), GetParam());
  EXPECT_EQ(ClearErrors(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Sim, SimLineErrors,
                         testing::Values(CE_FRAME, CE_RXPARITY, CE_OVERRUN, CE_RXOVER, CE_TXFULL,
                                         CE_BREAK, CE_FRAME | CE_OVERRUN));

TEST_F(SimPort, DamagedBytesAndBreaksArriveInTheirPlace) {
  Open();
  // Both events are in the mask, which shows that damage raises just EV_ERR and a break just
  // EV_BREAK, although both leave a bit among the errors.
  EXPECT_EQ(EventsOf(EV_ERR | EV_BREAK, [&] { peer->SendDamaged("x", CE_RXPARITY); }), EV_ERR);
  EXPECT_EQ(ClearErrors(), static_cast<DWORD>(CE_RXPARITY));
  EXPECT_EQ(EventsOf(EV_ERR | EV_BREAK, [&] { peer->SendBreak(); }), EV_BREAK);
  EXPECT_EQ(ClearErrors(), static_cast<DWORD>(CE_BREAK));
  peer->Send("ok");
  // The damaged byte is still delivered, ahead of the good ones, and the break adds no byte of its
  // own.
  EXPECT_EQ(Read(3), "xok");
}

TEST_F(SimPort, DamagedBytesAreReplacedWithTheErrorCharacter) {
  Open();
  DCB dcb{};
  // The settings are read first and then changed, so the fields not named here keep their values.
  ASSERT_TRUE(GetCommState(port, &dcb));
  dcb.fErrorChar = 1;
  dcb.ErrorChar = '?';
  ASSERT_TRUE(SetCommState(port, &dcb));
  peer->Send("a");
  peer->SendDamaged("b", CE_RXPARITY);
  peer->SendDamaged("c", CE_FRAME);
  peer->Send("d");
  EXPECT_EQ(Read(4), "a??d");
  // Bits gather until they are read: parity from the second byte and framing from the third come
  // back together.
  EXPECT_EQ(ClearErrors(), static_cast<DWORD>(CE_RXPARITY | CE_FRAME));
  EXPECT_EQ(ClearErrors(), 0u);
}

// --- the transmit side ---

TEST_F(SimPort, ThrottledWriteEndsAtItsTimeOutWithAPartialCount) {
  w32sim::DeviceOptions options;
  options.transmitQueueBytes = 16;
  Open(options);
  // The rate is in bytes per millisecond. At 0.5 the 2000 bytes would take about 4 seconds, far
  // beyond the 100 ms the write is given below.
  peer->SetTransmitRate(0.5);
  COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 0, 100};
  ASSERT_TRUE(SetCommTimeouts(port, &timeouts));
  std::string message(2000, '\0');
  // A repeating alphabet makes a lost or doubled byte visible in the comparison at the end.
  for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<char>('a' + i % 26);

  const auto written = Write(message);
  // A write that runs out of time still succeeds; the count tells how much was taken.
  ASSERT_TRUE(written);
  EXPECT_GE(*written, 16u);  // the queue took what fitted at once
  EXPECT_LT(*written, message.size());
  // A rate of 0 lifts the limit, so what is still queued can leave.
  peer->SetTransmitRate(0);
  ASSERT_TRUE(peer->WaitSent(*written, std::chrono::milliseconds(Bound)));
  EXPECT_EQ(peer->TakeSentBytes(), message.substr(0, *written));  // nothing lost, nothing extra
}

TEST_F(SimPort, CloseHandleFromAnotherThreadEndsAFlush) {
  Open();
  peer->SetTransmitRate(0.001);  // one byte a second
  // The write ends as soon as the queue has taken the bytes, so nearly all of them are still
  // waiting when the flush begins.
  ASSERT_EQ(Write("0123456789"), std::optional<DWORD>(10));
  std::thread closer([this] {
    // Gives the flush time to begin, so that the handle is closed while the other thread is inside
    // the call.
    testenv::Pause(std::chrono::milliseconds(50));
    CloseHandle(port);
  });
  EXPECT_FALSE(FlushFileBuffers(port));
  // The last error belongs to the thread, so it is read on the one that flushed.
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  closer.join();
  // The other thread has closed the handle; this keeps TearDown from doing it again.
  port = INVALID_HANDLE_VALUE;
}

TEST_F(SimPort, FlowControlHoldsTheQueueUntilCtsComes) {
  w32sim::DeviceOptions options;
  options.transmitQueueBytes = 8;
  Open(options);
  DCB dcb{};
  ASSERT_TRUE(GetCommState(port, &dcb));
  dcb.fOutxCtsFlow = 1;
  dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
  ASSERT_TRUE(SetCommState(port, &dcb));
  COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 0, 50};
  ASSERT_TRUE(SetCommTimeouts(port, &timeouts));

  // CTS is off from the start, so nothing leaves. The queue takes 8 of the 10 bytes, and after 50
  // ms the write ends with that count. The last two were not queued and do not turn up later.
  EXPECT_EQ(Write("0123456789"), std::optional<DWORD>(8));
  COMSTAT stat{};
  DWORD errors = 0;
  ASSERT_TRUE(ClearCommError(port, &errors, &stat));
  EXPECT_EQ(stat.cbOutQue, 8u);
  // Nothing may reach the far end before CTS comes on, even though the write has ended.
  EXPECT_TRUE(peer->TakeSent().empty());
  peer->SetLine(Line::Cts, true);
  ASSERT_TRUE(peer->WaitSent(8, std::chrono::milliseconds(Bound)));
  EXPECT_EQ(peer->TakeSentBytes(), "01234567");
}

// The queue is held by CTS flow control until the test lets it go, so the
// wait can only end once the line has carried every byte.
TEST_F(SimPort, TxEmptyComesWhenTheLastByteWrittenHasLeft) {
  Open();
  DCB dcb{};
  ASSERT_TRUE(GetCommState(port, &dcb));
  dcb.fOutxCtsFlow = 1;
  dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
  ASSERT_TRUE(SetCommState(port, &dcb));
  ASSERT_TRUE(SetCommMask(port, EV_TXEMPTY));
  DWORD events = 0;
  // A record and event of its own, because this wait stays open while Write uses those of the
  // fixture.
  OVERLAPPED wait{0, 0, 0, 0, CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  EXPECT_FALSE(WaitCommEvent(port, &events, &wait)) << "nothing written, nothing to empty";
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);

  ASSERT_EQ(Write("0123"), std::optional<DWORD>(4));
  // A timeout of 0 just looks. The write has ended, yet the wait must not have, since the bytes
  // are queued but not sent.
  EXPECT_EQ(WaitForSingleObject(wait.hEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT))
      << "the bytes wait for CTS";
  peer->SetLine(Line::Cts, true);
  EXPECT_EQ(WaitForSingleObject(wait.hEvent, Bound), WAIT_OBJECT_0);
  DWORD count = 0;
  EXPECT_TRUE(GetOverlappedResult(port, &wait, &count, FALSE));
  EXPECT_EQ(events, EV_TXEMPTY);
  EXPECT_EQ(peer->TakeSentBytes(), "0123") << "every byte had left";

  // A queue that ran empty before the mask asked for it raises nothing.
  ASSERT_TRUE(SetCommMask(port, EV_RXCHAR));
  // CTS is still on, so these two bytes leave while the mask does not ask for EV_TXEMPTY.
  ASSERT_EQ(Write("45"), std::optional<DWORD>(2));
  ASSERT_TRUE(peer->WaitSent(2, std::chrono::milliseconds(Bound)));
  ASSERT_TRUE(SetCommMask(port, EV_TXEMPTY));
  EXPECT_FALSE(WaitCommEvent(port, &events, &wait));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  // Setting the mask ends the pending wait: it succeeds with no events. Without this the record
  // would still be in use when its event is closed.
  ASSERT_TRUE(SetCommMask(port, 0));
  EXPECT_TRUE(GetOverlappedResult(port, &wait, &count, TRUE));
  // The variable still held EV_TXEMPTY from the first wait, so the 0 was written by this one.
  EXPECT_EQ(events, 0u);
  CloseHandle(wait.hEvent);
}

TEST_F(SimPort, SentRecordsKeepOrderWithBreaksAndTheirLength) {
  Open();
  ASSERT_EQ(Write("ab"), std::optional<DWORD>(2));
  ASSERT_TRUE(EscapeCommFunction(port, SETBREAK));
  Sleep(30);
  ASSERT_TRUE(EscapeCommFunction(port, CLRBREAK));
  ASSERT_EQ(Write("c"), std::optional<DWORD>(1));
  const auto sent = peer->TakeSent();
  // A break is a record of its own between the bytes, so the two writes are not joined into one.
  // The size is asserted because the entries are then used by index.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].bytes, "ab");
  EXPECT_TRUE(sent[1].isBreak);
  // The pause sets a lower limit. No upper one is checked, as a busy machine may sleep longer.
  EXPECT_GE(sent[1].breakLength, 30ms);
  EXPECT_EQ(sent[2].bytes, "c");
  EXPECT_LE(sent[0].time, sent[1].time);
  EXPECT_LE(sent[1].time, sent[2].time);
}

// --- what the device was told ---

TEST_F(SimPort, PeerSeesSettingsLinesEscapesAndPurges) {
  Open();
  DCB dcb{};
  ASSERT_TRUE(GetCommState(port, &dcb));
  dcb.BaudRate = 19200;
  dcb.Parity = EVENPARITY;
  ASSERT_TRUE(SetCommState(port, &dcb));
  ASSERT_TRUE(peer->LastDcb());
  EXPECT_EQ(peer->LastDcb()->BaudRate, 19200u);
  EXPECT_EQ(peer->LastDcb()->Parity, EVENPARITY);

  ASSERT_TRUE(EscapeCommFunction(port, CLRRTS));
  ASSERT_TRUE(EscapeCommFunction(port, CLRDTR));
  EXPECT_FALSE(peer->Rts());
  EXPECT_FALSE(peer->Dtr());
  ASSERT_TRUE(EscapeCommFunction(port, SETDTR));
  EXPECT_TRUE(peer->Dtr());
  // The list holds the calls in order and nothing else, so opening the port adds no entry.
  EXPECT_EQ(peer->EscapeFunctions(), (std::vector<DWORD>{CLRRTS, CLRDTR, SETDTR}));

  peer->Send("stale");
  ASSERT_TRUE(PurgeComm(port, PURGE_RXCLEAR | PURGE_TXCLEAR));
  // Checked first because back() on an empty list is undefined.
  ASSERT_FALSE(peer->Purges().empty());
  EXPECT_EQ(peer->Purges().back(), PURGE_RXCLEAR | PURGE_TXCLEAR);
  char buffer[8];
  // The read succeeds with 0 bytes, so "stale" was dropped. A failed read would give an empty
  // result instead.
  EXPECT_EQ(ReadSome(buffer, sizeof buffer), std::optional<DWORD>(0));
}

TEST_F(SimPort, RefusedBaudRateLeavesTheOldOne) {
  Open();
  peer->RefuseBaudRate(12345);
  DCB dcb{};
  ASSERT_TRUE(GetCommState(port, &dcb));
  const DWORD before = dcb.BaudRate;
  dcb.BaudRate = 12345;
  EXPECT_FALSE(SetCommState(port, &dcb));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // Reads the whole record again, which replaces the refused 12345 left in it.
  ASSERT_TRUE(GetCommState(port, &dcb));
  EXPECT_EQ(dcb.BaudRate, before);
}

TEST_F(SimPort, ReportedBaudRateIsWhatGetCommStateGives) {
  Open();
  peer->ReportBaudRate(115200, 115107);
  DCB dcb{};
  ASSERT_TRUE(GetCommState(port, &dcb));
  dcb.BaudRate = 115200;
  ASSERT_TRUE(SetCommState(port, &dcb));
  ASSERT_TRUE(GetCommState(port, &dcb));
  // The port gives the rate the device claims to run at, while the far end still sees the 115200
  // that was asked for.
  EXPECT_EQ(dcb.BaudRate, 115107u);
  EXPECT_EQ(peer->LastDcb()->BaudRate, 115200u);
}

// --- failing a named call ---

struct FailCase {
  // Used twice: as the name passed to FailCall and as the name of the test, which therefore has to
  // be unique and free of spaces and punctuation.
  const char* call;
  // Makes the call with arguments that are good, so it returns false just when the call was made
  // to fail, and leaves that call's error as the last one.
  bool (*invoke)(HANDLE port);
};

bool CallSetCommState(HANDLE port) {
  DCB dcb{};
  // The settings just read are set again, so the call has no reason of its own to fail.
  return GetCommState(port, &dcb) && SetCommState(port, &dcb);
}
bool CallGetCommState(HANDLE port) {
  DCB dcb{};
  return GetCommState(port, &dcb);
}
bool CallEscape(HANDLE port) {
  return EscapeCommFunction(port, SETRTS);
}
bool CallPurge(HANDLE port) {
  return PurgeComm(port, PURGE_RXCLEAR);
}
bool CallModemStatus(HANDLE port) {
  DWORD status = 0;
  return GetCommModemStatus(port, &status);
}
bool CallFlush(HANDLE port) {
  return FlushFileBuffers(port);
}
// This code is known to the RS-232 board alone, which is why the suite opens its device with that
// board.
bool CallDeviceIoControl(HANDLE port) {
  DWORD role = 0;
  DWORD returned = 0;
  return DeviceIoControl(port, IOCTL_BOARD_GET_232_ROLE, nullptr, 0, &role, sizeof role, &returned,
                         nullptr);
}
// Runs `call` with an event for its OVERLAPPED record and, where it pends,
// `end` to let it finish; the outcome with the call's own error.
template <class Call, class End>
bool Overlapped(Call call, End end) {
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED overlapped{0, 0, 0, 0, done};
  BOOL ok = call(&overlapped);
  // Saved at once, because the wait and CloseHandle below may change the last error; it is put
  // back at the end for the test to read.
  DWORD error = GetLastError();
  if (!ok && error == ERROR_IO_PENDING) {
    end();
    // The request counts as good once it has ended. Its own outcome is not fetched, so what this
    // shows is a failure to start.
    ok = WaitForSingleObject(done, Bound) == WAIT_OBJECT_0;
    error = ok ? ERROR_SUCCESS : ERROR_SEM_TIMEOUT;
  }
  CloseHandle(done);
  SetLastError(error);
  return ok;
}
bool CallWriteFile(HANDLE port) {
  // A write ends by itself, so there is nothing to do while it pends.
  return Overlapped([&](LPOVERLAPPED o) { return WriteFile(port, "w", 1, nullptr, o); }, [] {});
}
bool CallReadFile(HANDLE port) {
  char byte = 0;
  // With the immediate timeouts from OpenPath the read ends without any byte having come.
  return Overlapped([&](LPOVERLAPPED o) { return ReadFile(port, &byte, 1, nullptr, o); }, [] {});
}
bool CallWaitCommEvent(HANDLE port) {
  DWORD events = 0;
  return SetCommMask(port, EV_RXCHAR) &&
         Overlapped([&](LPOVERLAPPED o) { return WaitCommEvent(port, &events, o); },
                    [&] { SetCommMask(port, EV_RXCHAR); });
}
bool CallGetOverlappedResult(HANDLE port) {
  OVERLAPPED overlapped{};
  DWORD count = 0;
  // The write has to succeed, or a failure here would be taken for one of GetOverlappedResult.
  EXPECT_TRUE(WriteFile(port, "w", 1, &count, &overlapped));
  return GetOverlappedResult(port, &overlapped, &count, TRUE);
}
bool CallCancelIo(HANDLE port) {
  // Nothing is pending, and the call still succeeds.
  return CancelIo(port);
}
bool CallSetupComm(HANDLE port) {
  return SetupComm(port, 100, 4096);
}
bool CallGetCommTimeouts(HANDLE port) {
  COMMTIMEOUTS timeouts{};
  return GetCommTimeouts(port, &timeouts);
}
bool CallSetCommTimeouts(HANDLE port) {
  COMMTIMEOUTS immediate{MAXDWORD, 0, 0, 0, 0};
  return SetCommTimeouts(port, &immediate);
}
bool CallClearCommError(HANDLE port) {
  DWORD errors = 0;
  // The status record may be left out; just the errors are asked for.
  return ClearCommError(port, &errors, nullptr);
}
bool CallGetCommMask(HANDLE port) {
  DWORD mask = 0;
  return GetCommMask(port, &mask);
}
bool CallSetCommMask(HANDLE port) {
  return SetCommMask(port, EV_RXCHAR);
}

class SimFailCall : public SimPort, public testing::WithParamInterface<FailCase> {};

TEST_P(SimFailCall, FailsOnceOrAlwaysWithTheChosenError) {
  w32sim::DeviceOptions options;
  // Needed for the DeviceIoControl case; the other calls run on the same device.
  options.board = w32sim::Board::Rs232;
  Open(options);
  const FailCase c = GetParam();
  peer->FailCall(c.call, ERROR_GEN_FAILURE, Times::Once);
  EXPECT_FALSE(c.invoke(port));
  EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
  // The failure was used up by the first call, so the same call now goes through.
  EXPECT_TRUE(c.invoke(port));

  peer->FailCall(c.call, ERROR_NOT_SUPPORTED, Times::Always);
  EXPECT_FALSE(c.invoke(port));
  // A second refusal tells Always from Once; the failure stays until it is cleared.
  EXPECT_FALSE(c.invoke(port));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  peer->ClearFailures();
  EXPECT_TRUE(c.invoke(port));
}

INSTANTIATE_TEST_SUITE_P(
    Sim, SimFailCall,
    testing::Values(
        FailCase{"SetCommState", CallSetCommState}, FailCase{"GetCommState", CallGetCommState},
        FailCase{"EscapeCommFunction", CallEscape}, FailCase{"PurgeComm", CallPurge},
        FailCase{"GetCommModemStatus", CallModemStatus}, FailCase{"FlushFileBuffers", CallFlush},
        FailCase{"DeviceIoControl", CallDeviceIoControl}, FailCase{"WriteFile", CallWriteFile},
        FailCase{"ReadFile", CallReadFile}, FailCase{"WaitCommEvent", CallWaitCommEvent},
        FailCase{"GetOverlappedResult", CallGetOverlappedResult},
        FailCase{"CancelIo", CallCancelIo}, FailCase{"SetupComm", CallSetupComm},
        FailCase{"GetCommTimeouts", CallGetCommTimeouts},
        FailCase{"SetCommTimeouts", CallSetCommTimeouts},
        FailCase{"ClearCommError", CallClearCommError}, FailCase{"GetCommMask", CallGetCommMask},
        FailCase{"SetCommMask", CallSetCommMask}),
    [](const auto& info) { return std::string(info.param.call); });

TEST_F(SimPort, DeviceReadFailureEndsAPendingReadOrTheNextOne) {
  Open();
  char buffer[4];
  COMMTIMEOUTS waiting{0, 0, 0, 0, 0};  // a read that waits for its bytes
  ASSERT_TRUE(SetCommTimeouts(port, &waiting));
  overlapped = {0, 0, 0, 0, event};
  const BOOL started = ReadFile(port, buffer, sizeof buffer, nullptr, &overlapped);
  ASSERT_FALSE(started);
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  // Set once the read is already pending, so the failure meets the device's own reading and not
  // the start of the call.
  peer->FailCall("ReadFile", ERROR_GEN_FAILURE);
  peer->Send("a");  // the device object takes input, and the device fails
  EXPECT_FALSE(Finish(started));
  EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);

  // Noticed while no read waits: the next read reports it, then the bytes come.
  COMMTIMEOUTS immediate{MAXDWORD, 0, 0, 0, 0};
  ASSERT_TRUE(SetCommTimeouts(port, &immediate));
  // The byte that set off the failure was not lost.
  EXPECT_EQ(Read(1), "a");
  peer->FailCall("ReadFile", ERROR_NOT_SUPPORTED);
  peer->Send("b");
  DWORD errors = 0;
  // Asking for the errors makes the device object look at its input, and so it meets the failure
  // with no read there to report it to.
  ASSERT_TRUE(ClearCommError(port, &errors, nullptr));
  EXPECT_FALSE(ReadSome(buffer, sizeof buffer));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(Read(1), "b");
}

TEST_F(SimPort, PeerSeesQueueSizesAndTimeOuts) {
  Open();
  // Empty until the first SetupComm, so the far end can tell a default from a request.
  EXPECT_FALSE(peer->QueueSizes());
  ASSERT_TRUE(SetupComm(port, 100, 4096));
  ASSERT_TRUE(peer->QueueSizes());
  EXPECT_EQ(peer->QueueSizes()->input, 100u);
  EXPECT_EQ(peer->QueueSizes()->output, 4096u);
  peer->FailCall("SetupComm", ERROR_GEN_FAILURE);
  EXPECT_FALSE(SetupComm(port, 1, 1));
  EXPECT_EQ(peer->QueueSizes()->input, 100u) << "a failed call told the device nothing";

  // Five different numbers, so that two fields swapped on the way would show.
  COMMTIMEOUTS timeouts{10, 20, 30, 40, 50};
  ASSERT_TRUE(SetCommTimeouts(port, &timeouts));
  COMMTIMEOUTS refused{MAXDWORD, MAXDWORD, MAXDWORD, 0, 0};
  EXPECT_FALSE(SetCommTimeouts(port, &refused));
  // The refused record must not have replaced the accepted one, so 10 to 50 are still expected.
  const auto seen = peer->Timeouts();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->ReadIntervalTimeout, 10u);
  EXPECT_EQ(seen->ReadTotalTimeoutMultiplier, 20u);
  EXPECT_EQ(seen->ReadTotalTimeoutConstant, 30u);
  EXPECT_EQ(seen->WriteTotalTimeoutMultiplier, 40u);
  EXPECT_EQ(seen->WriteTotalTimeoutConstant, 50u);
}

// --- the board driver's requests ---

struct BoardCase {
  const char* name;
  w32sim::Board board;
  DWORD code;
  std::vector<DWORD> input;
  // Sizes the buffer for failing cases too; a buffer smaller than the answer is one of the things
  // tried.
  DWORD outputWords;
  DWORD error;                // 0: success
  std::vector<DWORD> output;  // the words returned on success
};

class SimBoard : public SimPort, public testing::WithParamInterface<BoardCase> {};

TEST_P(SimBoard, AnswersAsTheBoardDoes) {
  const BoardCase c = GetParam();
  w32sim::DeviceOptions options;
  options.board = c.board;
  Open(options);
  // Set for every case; the answer {1, 1} of Rs232Detected comes from here.
  peer->SetDetected(1, 1);
  // Filled with a pattern, so a word the device did not write differs from the expected one.
  std::vector<DWORD> out(c.outputWords, 0xAAAAAAAA);
  DWORD returned = 99;
  // Sizes go over in bytes, four to a word, and an empty vector goes as a null pointer with size
  // 0.
  const BOOL ok =
      DeviceIoControl(port, c.code, c.input.empty() ? nullptr : const_cast<DWORD*>(c.input.data()),
                      static_cast<DWORD>(c.input.size() * 4), out.empty() ? nullptr : out.data(),
                      static_cast<DWORD>(out.size() * 4), &returned, nullptr);
  if (c.error) {
    EXPECT_FALSE(ok);
    EXPECT_EQ(GetLastError(), c.error);
    // A refusal is judged by its error alone; the byte count and buffer are not looked at.
    return;
  }
  ASSERT_TRUE(ok) << GetLastError();
  EXPECT_EQ(returned, c.outputWords * 4);
  EXPECT_EQ(out, c.output);
}

using w32sim::Board;
// The setters are tried on both sides of their limits: role 2 is taken and 3 refused, mode 0x83
// taken and 0x84 refused. The short buffer offers one word where the answer has two. A code that
// belongs to the other board gets the same error as an unknown one.
const BoardCase BoardCases[] = {
    {"Rs232Role", Board::Rs232, IOCTL_BOARD_GET_232_ROLE, {}, 1, 0, {0}},
    {"Rs232Detected", Board::Rs232, IOCTL_BOARD_GET_DETECTED, {}, 2, 0, {1, 1}},
    {"Rs232SetRole", Board::Rs232, IOCTL_BOARD_SET_232_ROLE, {2}, 0, 0, {}},
    {"Rs232SetBadRole",
     Board::Rs232,
     IOCTL_BOARD_SET_232_ROLE,
     {3},
     0,
     ERROR_INVALID_PARAMETER,
     {}},
    {"Rs232RoleShortBuffer",
     Board::Rs232,
     IOCTL_BOARD_GET_DETECTED,
     {},
     1,
     ERROR_INSUFFICIENT_BUFFER,
     {}},
    {"Rs232AssertDcd", Board::Rs232, IOCTL_BOARD_SET_DCD, {}, 0, 0, {}},
    {"Rs232Knows485Not", Board::Rs232, IOCTL_BOARD_GET_485_MODE, {}, 1, ERROR_INVALID_FUNCTION, {}},
    {"Rs485Mode", Board::Rs485, IOCTL_BOARD_GET_485_MODE, {}, 1, 0, {0}},
    {"Rs485SetMode", Board::Rs485, IOCTL_BOARD_SET_485_MODE, {0x83}, 0, 0, {}},
    {"Rs485SetBadMode",
     Board::Rs485,
     IOCTL_BOARD_SET_485_MODE,
     {0x84},
     0,
     ERROR_INVALID_PARAMETER,
     {}},
    {"Rs485Knows232Not", Board::Rs485, IOCTL_BOARD_GET_232_ROLE, {}, 1, ERROR_INVALID_FUNCTION, {}},
    {"NoBoard", Board::None, IOCTL_BOARD_GET_DETECTED, {}, 2, ERROR_INVALID_FUNCTION, {}},
    {"UnknownCode", Board::Rs232, 0x001B3FCC, {}, 1, ERROR_INVALID_FUNCTION, {}},
};

INSTANTIATE_TEST_SUITE_P(Sim, SimBoard, testing::ValuesIn(BoardCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimPort, BoardKeepsWhatItWasToldAndMayAnswerWithoutData) {
  w32sim::DeviceOptions options;
  options.board = Board::Rs232;
  Open(options);
  DWORD role = 1;
  DWORD returned = 0;
  ASSERT_TRUE(
      DeviceIoControl(port, IOCTL_BOARD_SET_232_ROLE, &role, 4, nullptr, 0, &returned, nullptr));
  ASSERT_TRUE(
      DeviceIoControl(port, IOCTL_BOARD_SET_DCD, nullptr, 0, nullptr, 0, &returned, nullptr));
  ASSERT_TRUE(
      DeviceIoControl(port, IOCTL_BOARD_SET_RI, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(peer->BoardSettings().rs232Role, 1u);
  EXPECT_TRUE(peer->BoardSettings().dcdOutput);
  EXPECT_TRUE(peer->BoardSettings().riOutput);

  // From here the device reports success but returns no data.
  peer->SetAnswerWithoutData(true);
  DWORD words[2] = {3, 2};
  ASSERT_TRUE(
      DeviceIoControl(port, IOCTL_BOARD_GET_DETECTED, nullptr, 0, words, 8, &returned, nullptr));
  // Success alone does not mean the buffer was filled; the count of 0 is the sign, and the words
  // keep their earlier 3 and 2.
  EXPECT_EQ(returned, 0u);
  EXPECT_EQ(words[0], 3u);
  EXPECT_EQ(words[1], 2u);
  // Codes are listed in the order they came, and the one answered without data is among them.
  EXPECT_EQ(peer->ControlCodes(),
            (std::vector<DWORD>{IOCTL_BOARD_SET_232_ROLE, IOCTL_BOARD_SET_DCD, IOCTL_BOARD_SET_RI,
                                IOCTL_BOARD_GET_DETECTED}));
}

// --- opening, unplugging ---

TEST_F(SimPort, OpensExclusivelyAndOnlyWhileRegistered) {
  Open();
  EXPECT_EQ(OpenPort(PortPath), INVALID_HANDLE_VALUE);
  // A port in use gives access denied, while a name nobody has registered gives not found, as
  // checked below.
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(peer->IsOpen());
  // A name already taken gives no second device but a null pointer.
  EXPECT_EQ(w32sim::CreateDevice("simtest"), nullptr);  // names ignore letter case
  auto other = w32sim::CreateDevice("SIMOTHER");
  // Destroying the far end takes its name away again.
  other.reset();
  EXPECT_EQ(OpenPort("\\\\.\\SIMOTHER"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(SimPort, UnplugEndsPendingAndLaterRequestsWithAccessDenied) {
  Open();
  char buffer[4];
  COMMTIMEOUTS waiting{0, 0, 0, 0, 0};  // a read that waits for its bytes
  ASSERT_TRUE(SetCommTimeouts(port, &waiting));
  ASSERT_TRUE(SetCommMask(port, EV_RXCHAR));
  // The wait and the read are pending together, so each needs its own event.
  HANDLE waitDone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED waitRecord{0, 0, 0, 0, waitDone};
  DWORD events = 0;
  const BOOL waitStarted = WaitCommEvent(port, &events, &waitRecord);
  overlapped = {0, 0, 0, 0, event};
  const BOOL started = ReadFile(port, buffer, sizeof buffer, nullptr, &overlapped);
  // Both requests are under way by now, and pulling the plug has to end the two of them.
  peer->Unplug();
  EXPECT_FALSE(Finish(started));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(waitStarted);
  EXPECT_EQ(WaitForSingleObject(waitDone, Bound), WAIT_OBJECT_0);
  // events merely takes the byte count here; the failure and its error are what matter.
  EXPECT_FALSE(GetOverlappedResult(port, &waitRecord, &events, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(waitDone);
  EXPECT_FALSE(Write("x"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // The name cannot be opened again either, although the far end object still exists.
  EXPECT_EQ(OpenPort(PortPath), INVALID_HANDLE_VALUE);
}

// --- the built-in far ends ---

TEST_F(SimPort, LoopbackMappingEchoesEveryByte) {
  // The mapping has to be in the registry before the port is opened, since opening looks the name
  // up there.
  w32test::SetRegistryValue("HKLM\\SOFTWARE\\Tessel\\Ports", "SIMLOOP", "sim:loopback");
  OpenPath("\\\\.\\SIMLOOP");
  // The length is given because the text begins with a NUL. That byte and 0xff show that the echo
  // is not limited to text.
  const std::string message("\0\xff loop\n", 8);
  ASSERT_EQ(Write(message), std::optional<DWORD>(8));
  EXPECT_EQ(Read(8), message);
}

// The built-in peers are plugged in with a loop-back plug: RTS comes back as
// CTS and DTR as DSR.
TEST_F(SimPort, BuiltInPeersLoopTheControlLinesBack) {
  w32test::SetRegistryValue("HKLM\\SOFTWARE\\Tessel\\Ports", "SIMLOOP", "sim:scpi");
  OpenPath("\\\\.\\SIMLOOP");
  struct Step {
    DWORD function;
    DWORD line;
    bool on;
  };
  // Both lines go on before either goes off, so each step changes one line while the other holds
  // its level.
  for (const Step& step : {Step{SETRTS, MS_CTS_ON, true}, Step{SETDTR, MS_DSR_ON, true},
                           Step{CLRRTS, MS_CTS_ON, false}, Step{CLRDTR, MS_DSR_ON, false}}) {
    SCOPED_TRACE(step.function);
    ASSERT_TRUE(EscapeCommFunction(port, step.function));
    DWORD lines = 0;
    ASSERT_TRUE(GetCommModemStatus(port, &lines));
    EXPECT_EQ((lines & step.line) != 0, step.on);
  }
}

TEST_F(SimPort, MappedPortNameOpensExclusively) {
  w32test::SetRegistryValue("HKLM\\SOFTWARE\\Tessel\\Ports", "SIMLOOP", "sim:loopback");
  w32test::SetRegistryValue("HKLM\\SOFTWARE\\Tessel\\Ports", "SIMLOOP2", "sim:loopback");
  OpenPath("\\\\.\\SIMLOOP");
  for (const char* again : {"\\\\.\\SIMLOOP", "\\\\.\\simloop"}) {
    EXPECT_EQ(OpenPort(again), INVALID_HANDLE_VALUE) << again;
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << again;
  }
  // Offering to share does not help: the port is exclusive whatever the second caller allows.
  const HANDLE shared = CreateFileA("\\\\.\\SIMLOOP", GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED, nullptr);
  EXPECT_EQ(shared, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  const HANDLE other = OpenPort("\\\\.\\SIMLOOP2");  // another port, another far end
  EXPECT_NE(other, INVALID_HANDLE_VALUE);
  CloseHandle(other);
  CloseHandle(port);
  // Stored in port again, so TearDown closes the new handle.
  port = OpenPort("\\\\.\\SIMLOOP");
  EXPECT_NE(port, INVALID_HANDLE_VALUE) << "closing lets the port name go";
}

TEST_F(SimPort, ScpiMappingAnswersQueries) {
  w32test::SetRegistryValue("HKLM\\SOFTWARE\\Tessel\\Ports", "DMM", "sim:scpi");
  OpenPath("\\\\.\\DMM");
  ASSERT_TRUE(Write("*IDN?\n"));
  // The answer is 21 bytes with its newline. Asking for exactly that many leaves nothing unread
  // that could mix with the next answer.
  EXPECT_EQ(Read(21), "Tessel,SIM-DMM,0,1.0\n");
  ASSERT_TRUE(Write("DATA?\n"));
  // The header "#3100" is a block as IEEE 488.2 defines it: 3 digits follow, and they give a
  // length of 100. Five bytes of header and 100 of data leave one more, which makes 106.
  const std::string block = Read(106);
  ASSERT_EQ(block.size(), 106u);
  EXPECT_EQ(block.substr(0, 5), "#3100");
}

}  // namespace
