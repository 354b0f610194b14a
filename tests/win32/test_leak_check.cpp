// The check the device fixtures end with finds what a test leaves behind: a
// handle, a descriptor, a device's service thread.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "leak_check.h"
#include "pty_pair.h"
#include "system_test_api.h"
#include "w32.h"

namespace {

using namespace w32;

struct LeakCase {
  const char* name;
  const char* found;  // what the check reports
  // Leaks something; returns what gives it back.
  std::function<std::function<void()>()> leak;
};

// A pending read of a pty makes the device start its service thread.
std::function<void()> LeakAReadingDevice(ptytest::PtyPair& pty) {
  const HANDLE device = pty.Open();
  const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  COMMTIMEOUTS waitForever{};
  SetCommTimeouts(device, &waitForever);
  auto overlapped = std::make_shared<OVERLAPPED>();
  overlapped->hEvent = event;
  auto buffer = std::make_shared<char>();
  ReadFile(device, buffer.get(), 1, nullptr, overlapped.get());
  return [device, event, overlapped, buffer] {
    CancelIo(device);
    DWORD done = 0;
    GetOverlappedResult(device, overlapped.get(), &done, TRUE);
    CloseHandle(device);
    CloseHandle(event);
  };
}

TEST(LeakCheck, FindsWhatATestLeavesBehindAndNothingOnceItIsGivenBack) {
  ptytest::PtyPair pty;
  if (!pty.Ok()) GTEST_SKIP() << "no pseudo-terminal can be had here";
  const LeakCase cases[] = {
      {"an event handle", "1 handle(s)",
       [] {
         const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
         return std::function<void()>([event] { CloseHandle(event); });
       }},
      {"a descriptor", "1 descriptor(s)",
       [] {
         const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
         return std::function<void()>([fd] { close(fd); });
       }},
      {"a device that serves a read", "thread(s)", [&] { return LeakAReadingDevice(pty); }},
  };
  for (const LeakCase& c : cases) {
    SCOPED_TRACE(c.name);
    const testenv::LeakCheck check(w32test::OpenHandleCount);
    const std::function<void()> giveBack = c.leak();
    const std::string left = check.LeftBehind();
    EXPECT_NE(left.find(c.found), std::string::npos) << left;
    giveBack();
    EXPECT_EQ(check.LeftBehind(), "");
  }
}

}  // namespace
