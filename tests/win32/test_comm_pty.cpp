// Comm devices over a real terminal: a pty whose far end the test drives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/sysmacros.h>
#include <termios.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "child_process.h"
#include "fake_system.h"
#include "kernel_termios.h"
#include "leak_check.h"
#include "pty_pair.h"
#include "system_test_api.h"
#include "test_env.h"
#include "w32.h"
#include "waiting.h"

using namespace w32;
using ptytest::PtyPair;

namespace {

constexpr DWORD Bounded = 5000;  // ms; no wait in these tests is longer

struct Event {
  HANDLE value = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ~Event() { CloseHandle(value); }
};

class PtyDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!pty.Ok()) GTEST_SKIP() << "no pseudo-terminal can be had here";
    device = pty.Open();
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
    SetTimeouts({MAXDWORD, 0, 0, 0, 0});
  }
  void TearDown() override {
    if (device != INVALID_HANDLE_VALUE) CloseHandle(device);
    EXPECT_EQ(leaks.LeftBehind(), "");
  }

  void SetTimeouts(COMMTIMEOUTS t) { ASSERT_TRUE(SetCommTimeouts(device, &t)); }

  // Reads until `count` bytes have come, waiting for input in between.
  std::string ReadAll(std::size_t count) {
    std::string got;
    while (got.size() < count) {
      if (WaitForCommActivity(device, COMM_ACTIVITY_INPUT, Bounded) != COMM_ACTIVITY_INPUT) break;
      char buffer[512];
      DWORD n = 0;
      OVERLAPPED ov{};
      if (!ReadFile(device, buffer, sizeof buffer, &n, &ov)) break;
      got.append(buffer, n);
    }
    return got;
  }

  DCB State() {
    DCB dcb{};
    EXPECT_TRUE(GetCommState(device, &dcb));
    return dcb;
  }

  PtyPair pty;
  testenv::LeakCheck leaks{w32test::OpenHandleCount};
  HANDLE device = INVALID_HANDLE_VALUE;
};

std::string AllByteValues() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  return bytes;
}

TEST_F(PtyDevice, EveryByteValuePassesUnchangedBothWays) {
  const std::string bytes = AllByteValues() + AllByteValues();
  pty.Send(bytes);
  EXPECT_EQ(ReadAll(bytes.size()), bytes);

  OVERLAPPED ov{};
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(device, bytes.data(), static_cast<DWORD>(bytes.size()), &written, &ov));
  EXPECT_EQ(written, bytes.size());
  EXPECT_EQ(pty.Receive(bytes.size()), bytes);
}

// A pty's input is read as it comes, since no line can damage it; the input
// of a terminal the kernel lists as a line's is marked, a data byte 0xFF
// escaped.  Either way, bytes that look like marks, and the bytes around
// them, keep their order and values whatever the sizes of the reads that
// take them.
TEST(PtyInput, BytesThatLookLikeMarksPassInReadsOfAnySize) {
  const std::string bytes =
      "plain\xFF" + std::string(700, 'a') + "\xFF\xFF" + "end\xFF\x00" + "A\xFF\x00\x00";
  for (const bool listedAsLine : {false, true}) {
    SCOPED_TRACE(listedAsLine ? "listed as a line's terminal" : "listed as the kernel lists it");
    PtyPair pty;
    if (!pty.Ok()) GTEST_SKIP() << "no pseudo-terminal can be had here";
    std::optional<systest::FakeSystem> machine;
    if (listedAsLine) {
      struct stat slave {};
      ASSERT_EQ(stat(pty.SlavePath().c_str(), &slave), 0);
      machine.emplace();
      machine->SetTtyDrivers("serial /dev/pts " + std::to_string(major(slave.st_rdev)) +
                             " 0-1048575 serial\n");
    }
    const HANDLE device = pty.Open();
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
    COMMTIMEOUTS immediate{MAXDWORD, 0, 0, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(device, &immediate));
    termios kernel{};
    ASSERT_EQ(tcgetattr(pty.SlaveFd(), &kernel), 0);
    EXPECT_EQ((kernel.c_iflag & PARMRK) != 0, listedAsLine);
    for (const DWORD size : {1u, 6u, 7u, 300u, 4096u}) {
      SCOPED_TRACE("reads of " + std::to_string(size) + " bytes");
      pty.Send(bytes);
      std::string got;
      while (got.size() < bytes.size()) {
        ASSERT_EQ(WaitForCommActivity(device, COMM_ACTIVITY_INPUT, Bounded), COMM_ACTIVITY_INPUT)
            << got.size() << " bytes so far";
        std::string buffer(size, '\0');
        DWORD n = 0;
        OVERLAPPED ov{};
        ASSERT_TRUE(ReadFile(device, buffer.data(), size, &n, &ov));
        got.append(buffer, 0, n);
      }
      EXPECT_EQ(got, bytes);
    }
    CloseHandle(device);
  }
}

TEST_F(PtyDevice, LineSettingsAreReadBackFromTheKernel) {
  struct Case {
    DWORD baud;
    BYTE byteSize, parity, stopBits;
    bool ctsFlow, xonXoff;
  };
  for (const Case& c : std::vector<Case>{{9600, 8, NOPARITY, ONESTOPBIT, false, false},
                                         {123457, 7, EVENPARITY, TWOSTOPBITS, true, false},
                                         {115200, 5, MARKPARITY, ONE5STOPBITS, false, true},
                                         {300, 6, SPACEPARITY, ONESTOPBIT, false, false},
                                         {1000000, 8, ODDPARITY, TWOSTOPBITS, true, true}}) {
    DCB dcb = State();
    dcb.BaudRate = c.baud;
    dcb.ByteSize = c.byteSize;
    dcb.Parity = c.parity;
    dcb.StopBits = c.stopBits;
    dcb.fOutxCtsFlow = c.ctsFlow;
    dcb.fRtsControl = c.ctsFlow ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    dcb.fOutX = dcb.fInX = c.xonXoff;
    dcb.XonChar = 0x01;
    dcb.XoffChar = 0x02;
    ASSERT_TRUE(SetCommState(device, &dcb)) << c.baud << " " << GetLastError();
    DCB back = State();
    EXPECT_EQ(back.BaudRate, c.baud);
    EXPECT_EQ(testenv::KernelBaudRate(pty.SlaveFd()), c.baud);
    // A pty always keeps 8 data bits without parity, and the block says so.
    EXPECT_EQ(back.ByteSize, 8);
    EXPECT_EQ(back.Parity, NOPARITY);
    EXPECT_EQ(back.StopBits, c.stopBits == ONESTOPBIT ? ONESTOPBIT : TWOSTOPBITS);
    EXPECT_EQ(back.fOutxCtsFlow, c.ctsFlow);
    EXPECT_EQ(back.fOutX, c.xonXoff);
    EXPECT_EQ(back.fInX, c.xonXoff);
    EXPECT_EQ(back.XonChar, 0x01);
    EXPECT_EQ(back.XoffChar, 0x02);
  }
}

TEST_F(PtyDevice, OutOfRangeBlocksAreRefusedAndChangeNothing) {
  DCB good = State();
  good.BaudRate = 19200;
  ASSERT_TRUE(SetCommState(device, &good));
  std::vector<void (*)(DCB&)> breakers{
      [](DCB& d) { d.BaudRate = 0; },
      [](DCB& d) { d.ByteSize = 4; },
      [](DCB& d) { d.ByteSize = 9; },
      [](DCB& d) { d.Parity = 5; },
      [](DCB& d) { d.StopBits = 3; },
      [](DCB& d) { d.StopBits = ONE5STOPBITS; },  // with 8 data bits
      [](DCB& d) { d.ByteSize = 5, d.StopBits = TWOSTOPBITS; },
      [](DCB& d) { d.fOutX = 1, d.XonChar = d.XoffChar = 0x11; },
      [](DCB& d) { d.fOutxDsrFlow = 1, d.BaudRate = 300; },  // no DSR flow control here
  };
  for (std::size_t i = 0; i < breakers.size(); ++i) {
    DCB bad = good;
    breakers[i](bad);
    SetLastError(0);
    EXPECT_FALSE(SetCommState(device, &bad)) << i;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << i;
    DCB now = State();
    EXPECT_EQ(now.BaudRate, 19200u) << i;
    EXPECT_EQ(now.ByteSize, 8) << i;
    EXPECT_EQ(now.StopBits, ONESTOPBIT) << i;
  }
}

TEST_F(PtyDevice, QueueCountsAndPurges) {
  pty.Send("0123456789");
  COMSTAT stat{};
  DWORD errors = 1;
  for (int i = 0; i < 500 && stat.cbInQue < 10; ++i) {
    WaitForCommActivity(device, COMM_ACTIVITY_INPUT, 10);
    ASSERT_TRUE(ClearCommError(device, &errors, &stat));
  }
  EXPECT_EQ(stat.cbInQue, 10u);
  EXPECT_EQ(errors, 0u);
  EXPECT_EQ(stat.cbOutQue, 0u);

  ASSERT_TRUE(PurgeComm(device, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR));
  ASSERT_TRUE(ClearCommError(device, &errors, &stat));
  EXPECT_EQ(stat.cbInQue, 0u);
  char buffer[16];
  DWORD n = 1;
  OVERLAPPED ov{};
  EXPECT_TRUE(ReadFile(device, buffer, sizeof buffer, &n, &ov));
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(PurgeComm(device, 0x10));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// The transmit count is asked before and after every write: it leaves the
// input where it is, and a hang-up is still reported by the write after it
// and by every count from then on.
TEST_F(PtyDevice, TheTransmitCountLeavesTheInputAndStillSeesAHangUp) {
  pty.Send("abc");
  ASSERT_EQ(WaitForCommActivity(device, COMM_ACTIVITY_INPUT, Bounded), COMM_ACTIVITY_INPUT);
  DWORD errors = 1;
  DWORD unsent = 1;
  ASSERT_TRUE(ClearCommOutputError(device, &errors, &unsent));
  EXPECT_EQ(errors, 0u);
  EXPECT_EQ(unsent, 0u);
  EXPECT_EQ(ReadAll(3), "abc");
  EXPECT_FALSE(ClearCommOutputError(device, &errors, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  pty.CloseMaster();
  DWORD n = 0;
  OVERLAPPED ov{};
  EXPECT_FALSE(WriteFile(device, "x", 1, &n, &ov));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(ClearCommOutputError(device, &errors, &unsent));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(PtyDevice, NulBytesAreDroppedOnRequest) {
  DCB dcb = State();
  dcb.fNull = 1;
  ASSERT_TRUE(SetCommState(device, &dcb));
  pty.Send(std::string("a\0b\0\0c", 6));
  EXPECT_EQ(ReadAll(3), "abc");
}

TEST_F(PtyDevice, ExclusiveOpenIsRefusedInThisAndAnotherProcess) {
  HANDLE second = pty.Open();
  EXPECT_EQ(second, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  pid_t child = fork();
  if (child == 0) {
    HANDLE h = pty.Open();
    _exit(h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  ASSERT_TRUE(CloseHandle(device));
  device = pty.Open();
  EXPECT_NE(device, INVALID_HANDLE_VALUE);
}

TEST_F(PtyDevice, OverlappedReadIsPendingUntilDataThenSignalsItsEvent) {
  SetTimeouts({0, 0, 0, 0, 0});  // a read waits for all it asked for
  Event event;
  OVERLAPPED ov{};
  ov.hEvent = event.value;
  char buffer[4] = {};
  DWORD n = 0;
  EXPECT_FALSE(ReadFile(device, buffer, 4, &n, &ov));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_FALSE(GetOverlappedResult(device, &ov, &n, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
  EXPECT_EQ(WaitForSingleObject(event.value, 20), WAIT_TIMEOUT);

  pty.Send("wxyz");
  EXPECT_EQ(WaitForSingleObject(event.value, Bounded), WAIT_OBJECT_0);
  ASSERT_TRUE(GetOverlappedResult(device, &ov, &n, TRUE));
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(std::string(buffer, 4), "wxyz");
  EXPECT_EQ(ov.Internal, ERROR_SUCCESS);
  EXPECT_EQ(ov.InternalHigh, 4u);
}

TEST_F(PtyDevice, ImmediateCompletionAlsoFillsTheRecordAndSignals) {
  Event event;
  OVERLAPPED ov{};
  ov.hEvent = event.value;
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(device, "hi", 2, &n, &ov));
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(ov.InternalHigh, 2u);
  EXPECT_EQ(WaitForSingleObject(event.value, 0), WAIT_OBJECT_0);
  EXPECT_EQ(pty.Receive(2), "hi");
}

TEST_F(PtyDevice, CancelIoAndCloseHandleAbortPendingRequests) {
  SetTimeouts({0, 0, 0, 0, 0});
  char buffer[8];
  OVERLAPPED read{};
  EXPECT_FALSE(ReadFile(device, buffer, sizeof buffer, nullptr, &read));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  ASSERT_TRUE(CancelIo(device));
  DWORD n = 0;
  EXPECT_FALSE(GetOverlappedResult(device, &read, &n, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);

  ASSERT_TRUE(SetCommMask(device, EV_RXCHAR));
  DWORD events = 0xFFFF;
  OVERLAPPED wait{};
  EXPECT_FALSE(WaitCommEvent(device, &events, &wait));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_FALSE(ReadFile(device, buffer, sizeof buffer, nullptr, &read));
  ASSERT_TRUE(CloseHandle(device));
  device = INVALID_HANDLE_VALUE;
  EXPECT_EQ(wait.Internal, ERROR_OPERATION_ABORTED);
  EXPECT_EQ(read.Internal, ERROR_OPERATION_ABORTED);
}

TEST_F(PtyDevice, ClosedAndWrongKindHandlesAreInvalid) {
  Event event;
  char buffer[4];
  DWORD n = 0;
  OVERLAPPED ov{};
  EXPECT_FALSE(ReadFile(event.value, buffer, 4, &n, &ov));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForSingleObject(device, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  ASSERT_TRUE(CloseHandle(device));
  HANDLE closed = device;
  device = INVALID_HANDLE_VALUE;
  DCB dcb{};
  EXPECT_FALSE(GetCommState(closed, &dcb));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(WriteFile(closed, "x", 1, &n, &ov));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(PtyDevice, RxCharAndRxFlagEvents) {
  DCB dcb = State();
  dcb.EvtChar = '\n';
  ASSERT_TRUE(SetCommState(device, &dcb));
  ASSERT_TRUE(SetCommMask(device, EV_RXCHAR | EV_RXFLAG));
  DWORD mask = 0;
  ASSERT_TRUE(GetCommMask(device, &mask));
  EXPECT_EQ(mask, EV_RXCHAR | EV_RXFLAG);

  Event event;
  OVERLAPPED ov{};
  ov.hEvent = event.value;
  DWORD events = 0;
  EXPECT_FALSE(WaitCommEvent(device, &events, &ov));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  DWORD other = 0;
  OVERLAPPED second{};
  EXPECT_FALSE(WaitCommEvent(device, &other, &second));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  pty.Send("ab");
  ASSERT_EQ(WaitForSingleObject(event.value, Bounded), WAIT_OBJECT_0);
  DWORD n = 0;
  ASSERT_TRUE(GetOverlappedResult(device, &ov, &n, FALSE));
  EXPECT_EQ(events, EV_RXCHAR);

  pty.Send("\n");
  DWORD seen = 0;
  while (!(seen & EV_RXFLAG)) {
    if (!WaitCommEvent(device, &events, &ov)) {
      ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
      ASSERT_EQ(WaitForSingleObject(event.value, Bounded), WAIT_OBJECT_0);
      ASSERT_TRUE(GetOverlappedResult(device, &ov, &n, FALSE));
    }
    seen |= events;
  }
  EXPECT_EQ(seen, EV_RXCHAR | EV_RXFLAG);
}

// A pty passes every byte on as it is written: its queue is empty at once.
TEST_F(PtyDevice, TxEmptyComesOnceTheWrittenBytesHaveLeft) {
  ASSERT_TRUE(SetCommMask(device, EV_TXEMPTY | EV_RXCHAR));
  Event event;
  OVERLAPPED ov{};
  ov.hEvent = event.value;
  DWORD events = 0;
  EXPECT_FALSE(WaitCommEvent(device, &events, &ov)) << "nothing written, nothing to empty";
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  OVERLAPPED write{};
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(device, "abc", 3, &written, &write));
  ASSERT_EQ(WaitForSingleObject(event.value, Bounded), WAIT_OBJECT_0);
  DWORD n = 0;
  ASSERT_TRUE(GetOverlappedResult(device, &ov, &n, FALSE));
  EXPECT_EQ(events, EV_TXEMPTY);
  EXPECT_EQ(pty.Receive(3), "abc");

  // Once reported, it waits for the next write.
  EXPECT_FALSE(WaitCommEvent(device, &events, &ov));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  pty.Send("x");
  ASSERT_EQ(WaitForSingleObject(event.value, Bounded), WAIT_OBJECT_0);
  ASSERT_TRUE(GetOverlappedResult(device, &ov, &n, FALSE));
  EXPECT_EQ(events, EV_RXCHAR);
}

TEST_F(PtyDevice, MaskChangeEndsAPendingWaitWithNoEvents) {
  ASSERT_TRUE(SetCommMask(device, EV_RXFLAG));
  DWORD events = 0xFF;
  OVERLAPPED ov{};
  EXPECT_FALSE(WaitCommEvent(device, &events, &ov));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  ASSERT_TRUE(SetCommMask(device, EV_RXCHAR));
  DWORD n = 0;
  EXPECT_TRUE(GetOverlappedResult(device, &ov, &n, TRUE));
  EXPECT_EQ(events, 0u);

  ASSERT_TRUE(SetCommMask(device, 0));
  EXPECT_FALSE(WaitCommEvent(device, &events, &ov));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(PtyDevice, WriteTimeOutEndsAWriteWithTheBytesSent) {
  SetTimeouts({MAXDWORD, 0, 0, 0, 100});
  std::vector<char> big(4 << 20, 'x');  // far more than the pty holds
  DWORD n = 0;
  OVERLAPPED ov{};
  BOOL done = WriteFile(device, big.data(), static_cast<DWORD>(big.size()), &n, &ov);
  if (!done) {
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    ASSERT_TRUE(GetOverlappedResult(device, &ov, &n, TRUE));
  }
  EXPECT_GT(n, 0u);
  EXPECT_LT(n, big.size());
  DWORD errors = 0;
  ASSERT_TRUE(ClearCommError(device, &errors, nullptr));
  EXPECT_TRUE(errors & CE_TXFULL);
}

TEST_F(PtyDevice, PtyHasNoModemLinesButBreaksAndFlushWork) {
  DWORD status = 0;
  EXPECT_FALSE(GetCommModemStatus(device, &status));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_TRUE(EscapeCommFunction(device, SETBREAK));
  EXPECT_TRUE(EscapeCommFunction(device, CLRBREAK));
  EXPECT_FALSE(EscapeCommFunction(device, SETRTS)) << "a line it cannot drive is not reported set";
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_FALSE(EscapeCommFunction(device, CLRDTR));
  EXPECT_FALSE(EscapeCommFunction(device, 7));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(FlushFileBuffers(device));
  DWORD returned = 0;
  DWORD value = 0;
  OVERLAPPED ov{};
  EXPECT_FALSE(DeviceIoControl(device, 0x001B3FC0, nullptr, 0, &value, 4, &returned, &ov));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
}

// Hang-up of the far end while a request waits, and every request after it.
enum class Pending { Read, Write, Wait, Activity };

class HangUp : public PtyDevice, public ::testing::WithParamInterface<Pending> {};

TEST_P(HangUp, EndsThePendingRequestAndFailsLaterOnesAtOnce) {
  SetTimeouts({0, 0, 0, 0, 0});
  ASSERT_TRUE(SetCommMask(device, EV_RXCHAR));
  std::vector<char> big(4 << 20, 'x');
  char buffer[8];
  DWORD n = 0;
  DWORD events = 0;
  OVERLAPPED ov{};
  BOOL started = FALSE;
  switch (GetParam()) {
    case Pending::Read:
      started = ReadFile(device, buffer, sizeof buffer, &n, &ov);
      break;
    case Pending::Write:
      started = WriteFile(device, big.data(), static_cast<DWORD>(big.size()), &n, &ov);
      break;
    case Pending::Wait:
      started = WaitCommEvent(device, &events, &ov);
      break;
    case Pending::Activity: {
      std::thread closer([&] {
        testenv::WaitUntil([&] { return w32test::ActivityWaiterCount(device) > 0; });
        pty.CloseMaster();
      });
      EXPECT_EQ(WaitForCommActivity(device, COMM_ACTIVITY_INPUT, Bounded), WAIT_FAILED);
      EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
      closer.join();
      return;
    }
  }
  ASSERT_FALSE(started);
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  pty.CloseMaster();
  EXPECT_FALSE(GetOverlappedResult(device, &ov, &n, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  SetTimeouts({MAXDWORD, 0, 0, 0, 0});  // even a read that takes what is there fails
  OVERLAPPED later{};
  EXPECT_FALSE(ReadFile(device, buffer, sizeof buffer, &n, &later));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(WriteFile(device, "x", 1, &n, &later));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(WaitCommEvent(device, &events, &later));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

INSTANTIATE_TEST_SUITE_P(Requests, HangUp,
                         ::testing::Values(Pending::Read, Pending::Write, Pending::Wait,
                                           Pending::Activity));

TEST_F(PtyDevice, ActivityWaitSeesInputTimesOutAndIsInterrupted) {
  EXPECT_EQ(WaitForCommActivity(device, COMM_ACTIVITY_OUTPUT, 0), COMM_ACTIVITY_OUTPUT);
  EXPECT_EQ(WaitForCommActivity(device, COMM_ACTIVITY_INPUT, 30), 0u);
  EXPECT_EQ(WaitForCommActivity(device, 0, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  std::thread sender([&] {
    testenv::WaitUntil([&] { return w32test::ActivityWaiterCount(device) > 0; });
    pty.Send("!");
  });
  EXPECT_EQ(WaitForCommActivity(device, COMM_ACTIVITY_INPUT, Bounded), COMM_ACTIVITY_INPUT);
  sender.join();
  ASSERT_TRUE(PurgeComm(device, PURGE_RXCLEAR));

  std::thread interrupter([&] {
    testenv::WaitUntil([&] { return w32test::ActivityWaiterCount(device) > 0; });
    InterruptCommWait(device);
  });
  EXPECT_EQ(WaitForCommActivity(device, COMM_ACTIVITY_INPUT, INFINITE), COMM_ACTIVITY_INTERRUPTED);
  interrupter.join();

  // An interruption just before the wait is not lost.
  ASSERT_TRUE(InterruptCommWait(device));
  EXPECT_EQ(WaitForCommActivity(device, COMM_ACTIVITY_INPUT, INFINITE), COMM_ACTIVITY_INTERRUPTED);
  EXPECT_EQ(WaitForCommActivity(device, COMM_ACTIVITY_INPUT, 0), 0u);
}

TEST_F(PtyDevice, InputBeyondAFullQueueStaysInTheKernelAndArrivesLater) {
  ASSERT_TRUE(SetupComm(device, 16, 16));
  auto sendLater = [&](std::string bytes) {
    return std::thread([this, bytes] {
      testenv::Pause(std::chrono::milliseconds(20));
      pty.Send(bytes);
    });
  };
  std::thread first = sendLater(std::string(40, 'q'));
  EXPECT_EQ(WaitForCommActivity(device, COMM_ACTIVITY_INPUT, Bounded), COMM_ACTIVITY_INPUT);
  first.join();
  EXPECT_EQ(ReadAll(40), std::string(40, 'q'));
  // The queue was full meanwhile; emptying it must let new input in.
  std::thread second = sendLater("z");
  EXPECT_EQ(WaitForCommActivity(device, COMM_ACTIVITY_INPUT, 2000), COMM_ACTIVITY_INPUT);
  second.join();
}

// The bytes a small queue cannot hold go straight into the read in progress:
// all of them, in order, with NULs dropped and the character events raised
// as for bytes that pass the queue.
TEST_F(PtyDevice, AReadLargerThanTheQueueGetsEveryByteInOrder) {
  ASSERT_TRUE(SetupComm(device, 16, 16));
  DCB dcb = State();
  dcb.fNull = 1;
  dcb.EvtChar = '\n';
  ASSERT_TRUE(SetCommState(device, &dcb));
  ASSERT_TRUE(SetCommMask(device, EV_RXCHAR | EV_RXFLAG));
  std::string bytes;
  for (int i = 0; i < 12; ++i) bytes += AllByteValues();
  std::string expected = bytes;
  std::erase(expected, '\0');
  pty.Send(bytes);

  SetTimeouts({0, 0, Bounded, 0, 0});
  std::string got(expected.size(), '\0');
  Event event;
  OVERLAPPED ov{};
  ov.hEvent = event.value;
  DWORD n = 0;
  if (!ReadFile(device, got.data(), static_cast<DWORD>(got.size()), &n, &ov)) {
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    ASSERT_TRUE(GetOverlappedResult(device, &ov, &n, TRUE));
  }
  EXPECT_EQ(n, expected.size());
  EXPECT_EQ(got, expected);

  DWORD events = 0;
  OVERLAPPED wait{};
  ASSERT_TRUE(WaitCommEvent(device, &events, &wait));
  EXPECT_EQ(events, EV_RXCHAR | EV_RXFLAG);
}

// A terminal closed to this user (not in the group that owns the ports) is
// refused as such, not taken for one that someone else holds.
TEST(DeviceFiles, ATerminalThisUserMayNotOpenIsRefusedForLackOfRights) {
  PtyPair pty;
  const pid_t child = testenv::StartChild([&] {
    if (!testenv::LoseAccessTo(pty.SlavePath())) return 2;
    HANDLE h = pty.Open();
    return h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PRIVILEGE_NOT_HELD ? 0 : 1;
  });
  EXPECT_EQ(testenv::WaitExit(child), 0);
}

TEST(DeviceFiles, NonTerminalsAndMissingDevicesAreRefusedWithoutBlocking) {
  const std::string dir = testenv::Dir();
  testenv::WriteFile(dir + "/plain", "data");
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  for (const std::string& path :
       {dir + "/plain", dir, dir + "/fifo", std::string("/dev/null"), dir + "/missing"}) {
    std::string name = "\\\\.\\" + path;
    SetLastError(0);
    HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE) << path;
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << path;
  }
}

}  // namespace
