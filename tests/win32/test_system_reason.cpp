// The system's reason beside the last error: the failing call, the device
// and the system's words, for as long as that error is the last one, and
// never a stale reason for a later failure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "pty_pair.h"
#include "sim_peer.h"
#include "test_env.h"
#include "w32.h"
#include "waiting.h"

namespace {

using namespace w32;

std::string Reason() {
  std::string text(GetLastSystemReason(nullptr, 0), '\0');
  GetLastSystemReason(text.data(), static_cast<DWORD>(text.size() + 1));
  return text;
}

HANDLE OpenDevice(const std::string& name) {
  return CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OVERLAPPED, nullptr);
}

TEST(SystemReason, AFailedOpenKeepsTheCallThePathAndTheSystemsWords) {
  const std::string path = testenv::Dir() + "/no-such-tty";
  EXPECT_EQ(OpenDevice("\\\\.\\" + path), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Reason(), "stat " + path + ": No such file or directory");

  char small[6] = "xxxxx";
  EXPECT_EQ(GetLastSystemReason(small, sizeof small), Reason().size());
  EXPECT_STREQ(small, "stat ") << "cut to fit, with its NUL";

  SetLastError(ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Reason(), "") << "a later error does not inherit the reason";
  SetLastError(ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Reason(), "stat " + path + ": No such file or directory")
      << "the reason belongs to its error, not to the moment";
}

TEST(SystemReason, AnOpenThatWorksOrFailsWithoutAReasonForgetsTheLastOne) {
  ptytest::PtyPair pty;
  if (!pty.Ok()) GTEST_SKIP() << "no pseudo-terminal can be had here";
  EXPECT_EQ(OpenDevice("\\\\.\\" + testenv::Dir() + "/missing"), INVALID_HANDLE_VALUE);
  ASSERT_NE(Reason(), "");
  const HANDLE device = pty.Open();
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  SetLastError(ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Reason(), "") << "the open that worked dropped the old reason";
  CloseHandle(device);
}

TEST(SystemReason, ADeviceLockedByAnotherOpenIsTold) {
  ptytest::PtyPair pty;
  if (!pty.Ok()) GTEST_SKIP() << "no pseudo-terminal can be had here";
  const int other = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(pty.Open(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Reason(), pty.SlavePath() + " is held by another open of it (flock)");
  close(other);
}

TEST(SystemReason, EveryFailureOfAHungUpDeviceGivesTheHangUpsReason) {
  ptytest::PtyPair pty;
  if (!pty.Ok()) GTEST_SKIP() << "no pseudo-terminal can be had here";
  const HANDLE device = pty.Open();
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  pty.CloseMaster();
  DWORD errors = 0;
  COMSTAT stat{};
  // The hang-up shows once the device takes in what is there.
  ASSERT_TRUE(testenv::WaitUntil([&] { return !ClearCommError(device, &errors, &stat); }));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  const std::string reason = Reason();
  EXPECT_EQ(reason.rfind("read " + pty.SlavePath() + ": ", 0), 0u) << reason;
  DWORD modem = 0;
  EXPECT_FALSE(GetCommModemStatus(device, &modem));
  EXPECT_EQ(Reason(), reason) << "a later call is refused for the same reason";
  CloseHandle(device);
}

// A request that a purge of its direction or a cancel ends before it
// completes says which call ended it: its owner can tell a discard it asked
// for from a failure of the system.  A purge of the other direction, which
// ends nothing, leaves that.
TEST(SystemReason, ARequestEndedBeforeItCompletedNamesWhatEndedIt) {
  w32sim::DeviceOptions options;
  options.transmitQueueBytes = 16;
  const auto peer = w32sim::CreateDevice("ENDED", std::move(options));
  ASSERT_NE(peer, nullptr);
  peer->SetTransmitRate(0.001);  // a byte a second: a write waits for room
  const HANDLE device = OpenDevice("\\\\.\\ENDED");
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  COMMTIMEOUTS waitWithoutLimit{};
  ASSERT_TRUE(SetCommTimeouts(device, &waitWithoutLimit));
  ASSERT_TRUE(SetCommMask(device, EV_RXCHAR));
  const std::string bytes(100, 'w');
  char buffer[8];
  DWORD events = 0;
  OVERLAPPED request{};
  struct Case {
    const char* reason;
    std::function<BOOL()> start;
    std::function<BOOL()> end;
  };
  const auto write = [&] { return WriteFile(device, bytes.data(), 100, nullptr, &request); };
  const auto read = [&] { return ReadFile(device, buffer, sizeof buffer, nullptr, &request); };
  const auto wait = [&] { return WaitCommEvent(device, &events, &request); };
  const auto cancel = [&] { return CancelIo(device); };
  const Case cases[] = {
      {"PurgeComm ended the pending WriteFile", write,
       [&] {
         return PurgeComm(device, PURGE_TXABORT | PURGE_TXCLEAR) &&
                PurgeComm(device, PURGE_RXABORT);
       }},
      {"PurgeComm ended the pending ReadFile", read,
       [&] { return PurgeComm(device, PURGE_RXABORT); }},
      {"CancelIo ended the pending WriteFile", write, cancel},
      {"CancelIo ended the pending WaitCommEvent", wait, cancel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    request = {};
    ASSERT_FALSE(c.start());
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    ASSERT_TRUE(c.end());
    DWORD done = 0;
    EXPECT_FALSE(GetOverlappedResult(device, &request, &done, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    EXPECT_EQ(Reason(), c.reason);
    ASSERT_TRUE(PurgeComm(device, PURGE_TXCLEAR));
  }
  CloseHandle(device);
}

}  // namespace
