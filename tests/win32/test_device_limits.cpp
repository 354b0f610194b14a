// A device whose service thread the system refuses to start (a process at
// its address-space limit): the request that needed the thread fails with
// an error, the process goes on, and a later request starts the thread.  A
// thread the caller starts itself is refused the same way.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "child_process.h"
#include "pty_pair.h"
#include "w32.h"

using namespace w32;

namespace {

enum ChildResult {
  kRefusedAndRecovered = 0,
  kOpenFailed,
  kLimitNotReached,
  kNotRefused,
  kWrongError,
  kNotRecovered,
};

// Holds as many threads as the process can start, so that no stack of an
// ended thread is left cached for the next start to reuse; frees them when
// it goes.
class ThreadRoomTaken {
 public:
  ThreadRoomTaken() {
    threads_.reserve(kMost);
    while (threads_.size() < kMost) {
      try {
        threads_.emplace_back([this] {
          std::unique_lock lock(mutex_);
          released_.wait(lock, [this] { return release_; });
        });
      } catch (const std::system_error&) {
        break;
      }
    }
  }
  ~ThreadRoomTaken() {
    {
      std::lock_guard lock(mutex_);
      release_ = true;
    }
    released_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  ThreadRoomTaken(const ThreadRoomTaken&) = delete;
  ThreadRoomTaken& operator=(const ThreadRoomTaken&) = delete;

  bool Exhausted() const { return threads_.size() < kMost; }

 private:
  static constexpr std::size_t kMost = 64;
  std::mutex mutex_;
  std::condition_variable released_;
  bool release_ = false;
  std::vector<std::thread> threads_;
};

// Address space a little above what the process uses now: ordinary
// allocations still succeed, a thread's stack does not fit.
rlimit LimitAddressSpace() {
  rlimit before{};
  getrlimit(RLIMIT_AS, &before);
  std::size_t pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  rlimit tight = before;
  tight.rlim_cur = pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) + (1 << 20);
  setrlimit(RLIMIT_AS, &tight);
  return before;
}

struct Case {
  const char* name;
  // Makes a request that needs the service thread: true when it succeeded,
  // or is running.
  std::function<bool(HANDLE device, OVERLAPPED& overlapped, char* buffer)> request;
};

int RunWithoutThreadRoom(const Case& c, const ptytest::PtyPair& pty) {
  HANDLE device = pty.Open();
  if (device == INVALID_HANDLE_VALUE) return kOpenFailed;
  char buffer[16];
  OVERLAPPED overlapped{};
  const rlimit before = LimitAddressSpace();
  {
    ThreadRoomTaken taken;
    if (!taken.Exhausted()) return kLimitNotReached;
    if (c.request(device, overlapped, buffer)) return kNotRefused;
    if (GetLastError() != ERROR_NOT_ENOUGH_MEMORY) return kWrongError;
  }
  setrlimit(RLIMIT_AS, &before);
  if (!c.request(device, overlapped, buffer)) return kNotRecovered;
  CloseHandle(device);
  return kRefusedAndRecovered;
}

TEST(DeviceServiceThread, ARefusedThreadFailsTheRequestAndALaterOneStartsIt) {
  const Case cases[] = {
      {"a read that has to wait",
       [](HANDLE device, OVERLAPPED& overlapped, char* buffer) {
         return ReadFile(device, buffer, 16, nullptr, &overlapped) ||
                GetLastError() == ERROR_IO_PENDING;
       }},
      {"an event mask",
       [](HANDLE device, OVERLAPPED&, char*) { return SetCommMask(device, EV_RXCHAR) != FALSE; }},
      {"a thread of its own",
       [](HANDLE, OVERLAPPED&, char*) {
         HANDLE thread = CreateThread(
             nullptr, 0, [](LPVOID) -> DWORD { return 0; }, nullptr, 0, nullptr);
         return thread != nullptr && WaitForSingleObject(thread, 5000) == WAIT_OBJECT_0 &&
                CloseHandle(thread);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ptytest::PtyPair pty;
    // An exception leaving the layer ends the child as it would end a program.
    const pid_t child =
        testenv::StartChild([&]() noexcept { return RunWithoutThreadRoom(c, pty); });
    EXPECT_EQ(testenv::WaitExit(child), kRefusedAndRecovered) << "-1: a signal ended the child";
  }
}

}  // namespace
