// The budget of a session's call: the wait for a port direction that another
// session's transfer holds is spent from the call's own time-out, and a close
// that comes before the call has copied its settings still ends the call.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <semaphore>
#include <thread>

#include "test_attribute_fixture.h"
#include "waiting.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The core's tick service, counting the looks of one thread at the clock: a
// call's first look is the start of its budget.
VcoreProc realTick = nullptr;
std::atomic<std::thread::id> watchedThread;
std::atomic<int> watchedTicks = 0;

ViUInt32 WatchedTick() {
  if (std::this_thread::get_id() == watchedThread.load()) ++watchedTicks;
  return reinterpret_cast<ViUInt32 (*)()>(realTick)();
}

class CallBudgets : public SerialSessionTest {
 protected:
  CallBudgets() {
    realTick = tesselCoreServices()->entries[kVcoreGetTickMs];
    watchedThread = std::thread::id();
    watchedTicks = 0;
    core_.Override(kVcoreGetTickMs, WatchedTick);
  }

  static ViStatus ReadOne(CoreSessionRecord* vi) {
    ViByte byte = 0;
    ViUInt32 count = 0;
    return entry::viRead(vi, &byte, 1, &count);
  }
};

// Another session's read, with nothing coming, holds the read direction for
// its whole time-out and gives it back shortly before this read's own runs
// out.  The read then has nothing either: it ends at its time-out counted
// from its call, not at a time-out counted from the claim.
TEST_F(CallBudgets, AReadWaitingForTheDirectionEndsAtItsOwnTimeOut) {
  Open();
  CoreSessionRecord* other = OpenSecond();
  for (const ViUInt32 timeoutMs : {0u, 50u, 500u}) {
    SCOPED_TRACE(testing::Message() << "time-out " << timeoutMs << " ms");
    // An immediate read would not hold the direction long enough to be met.
    const ViUInt32 holdMs = std::max<ViUInt32>(timeoutMs, 200);
    ASSERT_EQ(entry::viSetAttribute(other, VI_ATTR_TMO_VALUE, holdMs), VI_SUCCESS);
    ASSERT_EQ(Set(VI_ATTR_TMO_VALUE, timeoutMs), VI_SUCCESS);
    std::thread holder([&] { EXPECT_EQ(ReadOne(other), VI_ERROR_TMO); });
    ASSERT_TRUE(testenv::WaitUntil([&] { return port().Reading().Busy(); }));

    const Clock::time_point start = Clock::now();
    EXPECT_EQ(ReadOne(vi_), VI_ERROR_TMO);
    const auto took = Clock::now() - start;
    holder.join();
    // Generous: what matters is that it is not about twice the time-out.
    const auto bound = testenv::Scaled(std::chrono::milliseconds(timeoutMs * 3 / 2) + 50ms);
    EXPECT_LT(took, bound) << "took "
                           << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                           << " ms";
  }
}

// The close as the core makes it: it raises the record's flag once and
// terminates the session's calls once.  The read is held where it copies
// its settings, after its call has begun, when the close comes.  A thread
// of its own holds the settings lock: the termination takes the job lock,
// which comes before it.
TEST_F(CallBudgets, ACloseBeforeTheCallHasItsSettingsEndsTheCall) {
  Open();
  ASSERT_EQ(Set(VI_ATTR_TMO_VALUE, 10000), VI_SUCCESS);
  std::binary_semaphore held(0);
  std::binary_semaphore release(0);
  std::thread holder([&] {
    std::lock_guard copying(session().settingsLock);
    held.release();
    release.acquire();
  });
  held.acquire();
  ViStatus status = VI_SUCCESS;
  std::thread reader([&] {
    watchedThread = std::this_thread::get_id();
    status = ReadOne(vi_);
  });
  EXPECT_TRUE(testenv::WaitUntil([] { return watchedTicks.load() > 0; }))
      << "the call had not begun when it reached its settings";

  std::atomic_ref<ViUInt32>(vi_->callsCancelled).store(1);
  EXPECT_EQ(entry::viTerminate(vi_, VI_NULL, VI_NULL), VI_SUCCESS);
  release.release();
  holder.join();
  reader.join();
  EXPECT_EQ(status, VI_ERROR_ABORT) << "the read waited out its time-out";
}

}  // namespace
