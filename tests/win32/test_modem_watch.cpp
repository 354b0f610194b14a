// The modem-line watch thread with a wait of the test's own: a blocking read
// of a pipe, which the watch's signal interrupts as it does the kernel's
// wait for a line change.
#include "posix/modem_watch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "waiting.h"

namespace {

using w32::posix::ModemWatch;
using namespace std::chrono_literals;

constexpr auto Bound = 5s;

// A pipe nobody writes to unless the test does; every byte ends one wait.
class BlockingWait {
 public:
  BlockingWait() { EXPECT_EQ(pipe(fds_), 0); }
  ~BlockingWait() {
    close(fds_[0]);
    close(fds_[1]);
  }
  BlockingWait(const BlockingWait&) = delete;
  BlockingWait& operator=(const BlockingWait&) = delete;

  int operator()() {
    ++entered;
    char byte = 0;
    const ssize_t got = read(fds_[0], &byte, 1);
    const int error = got == 1 ? 0 : got == 0 ? EIO : errno;
    ++returned;
    return error;
  }
  void Release() { ASSERT_EQ(write(fds_[1], "x", 1), 1); }

  std::atomic<int> entered{0};
  std::atomic<int> returned{0};

 private:
  int fds_[2] = {-1, -1};
};

struct Watched {
  std::shared_ptr<BlockingWait> wait = std::make_shared<BlockingWait>();
  std::shared_ptr<std::atomic<int>> wakes = std::make_shared<std::atomic<int>>(0);

  std::unique_ptr<ModemWatch> Start() {
    return ModemWatch::Start([w = wait] { return (*w)(); }, [n = wakes] { ++*n; });
  }
};

// The application's handler for the watch's signal.
std::atomic<int> applicationSignals{0};
void ApplicationHandler(int) {
  ++applicationSignals;
}
void ApplicationInfoHandler(int, siginfo_t*, void*) {
  ++applicationSignals;
}

// Puts the signal's disposition back as it was when the test ends.
class SignalDisposition : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(sigaction(ModemWatch::StopSignal(), nullptr, &saved_), 0); }
  void TearDown() override { sigaction(ModemWatch::StopSignal(), &saved_, nullptr); }

  static void Take(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    ASSERT_EQ(sigaction(ModemWatch::StopSignal(), &action, nullptr), 0);
  }

 private:
  struct sigaction saved_ {};
};

TEST(ModemWatch, StopEndsTheWaitInProgressEveryTime) {
  // Stopped once the wait runs, and at once (the signal may then come just
  // before the wait begins).
  for (bool waitFirst : {true, false}) {
    SCOPED_TRACE(waitFirst ? "stopped in the wait" : "stopped at once");
    for (int round = 0; round < 200; ++round) {
      Watched watched;
      auto watch = watched.Start();
      ASSERT_NE(watch, nullptr);
      if (waitFirst) {
        ASSERT_TRUE(testenv::WaitUntil([&] { return watched.wait->entered > 0; }, Bound));
      }
      watch.reset();
      EXPECT_EQ(watched.wait->entered, watched.wait->returned) << "round " << round;
      EXPECT_EQ(watched.wait.use_count(), 1) << "the thread is gone with what it held";
      if (HasFailure()) return;
    }
  }
}

TEST(ModemWatch, EveryReturnOfTheWaitWakesTheDevice) {
  Watched watched;
  auto watch = watched.Start();
  ASSERT_NE(watch, nullptr);
  for (int change = 1; change <= 5; ++change) {
    watched.wait->Release();
    ASSERT_TRUE(testenv::WaitUntil([&] { return *watched.wakes == change; }, Bound));
  }
  EXPECT_TRUE(watch->Active());
  watch.reset();
  EXPECT_EQ(*watched.wakes, 5) << "no wake once stopped";
}

TEST(ModemWatch, AWaitTheDriverDoesNotHaveEndsTheWatch) {
  // The device, woken, asks the watch again whether to sample the lines: it
  // must find the watch ended already, or it waits for a wake that never
  // comes.
  for (int error : {ENOTTY, EINVAL, EIO}) {
    SCOPED_TRACE(error);
    Watched watched;
    std::atomic<ModemWatch*> started{nullptr};
    std::atomic<bool> activeWhenWoken{true};
    auto watch = ModemWatch::Start(
        [w = watched.wait, error] {
          (*w)();
          return error;
        },
        [&, n = watched.wakes] {
          activeWhenWoken = started.load()->Active();
          ++*n;
        });
    ASSERT_NE(watch, nullptr);
    started = watch.get();
    watched.wait->Release();
    ASSERT_TRUE(testenv::WaitUntil([&] { return *watched.wakes == 1; }, Bound));
    EXPECT_FALSE(activeWhenWoken) << "woken, the device samples the lines";
    watch.reset();
    EXPECT_EQ(*watched.wakes, 1);
    EXPECT_EQ(watched.wait->entered, 1) << "no wait after the failed one";
  }
}

TEST_F(SignalDisposition, ASignalTheApplicationTookIsLeftToIt) {
  struct Taken {
    const char* name;
    void (*handler)(int);
    bool withInfo;
  };
  for (const Taken& taken : std::vector<Taken>{{"a handler", ApplicationHandler, false},
                                               {"an information handler", nullptr, true},
                                               {"ignored", SIG_IGN, false}}) {
    SCOPED_TRACE(taken.name);
    struct sigaction action {};
    if (taken.withInfo) {
      action.sa_sigaction = ApplicationInfoHandler;
      action.sa_flags = SA_SIGINFO;
    } else {
      action.sa_handler = taken.handler;
    }
    ASSERT_EQ(sigaction(ModemWatch::StopSignal(), &action, nullptr), 0);
    Watched watched;
    EXPECT_EQ(watched.Start(), nullptr);
    EXPECT_EQ(watched.wait->entered, 0);
    struct sigaction now {};
    ASSERT_EQ(sigaction(ModemWatch::StopSignal(), nullptr, &now), 0);
    if (taken.withInfo) {
      EXPECT_EQ(now.sa_sigaction, ApplicationInfoHandler);
    } else {
      EXPECT_EQ(now.sa_handler, taken.handler);
    }
  }
  EXPECT_EQ(applicationSignals, 0);
}

TEST_F(SignalDisposition, ASignalTakenWhileAWatchRunsIsNotSentToTheApplication) {
  Take(SIG_DFL);
  Watched watched;
  auto watch = watched.Start();
  ASSERT_NE(watch, nullptr);
  ASSERT_TRUE(testenv::WaitUntil([&] { return watched.wait->entered > 0; }, Bound));
  Take(ApplicationHandler);
  watch.reset();  // does not wait for a wait it cannot end
  EXPECT_EQ(applicationSignals, 0);
  // The thread ends by itself once its wait returns, and wakes nobody.
  watched.wait->Release();
  ASSERT_TRUE(testenv::WaitUntil([&] { return watched.wait.use_count() == 1; }, Bound));
  EXPECT_EQ(*watched.wakes, 0);
}

TEST_F(SignalDisposition, TheDefaultOrItsOwnHandlerLetsAWatchStart) {
  Take(SIG_DFL);
  for (int round = 0; round < 2; ++round) {
    Watched watched;
    EXPECT_NE(watched.Start(), nullptr) << "round " << round;
  }
  struct sigaction now {};
  ASSERT_EQ(sigaction(ModemWatch::StopSignal(), nullptr, &now), 0);
  EXPECT_FALSE(now.sa_flags & SA_RESTART) << "a wait it interrupts must end";
  EXPECT_NE(now.sa_handler, SIG_DFL);
}

}  // namespace
