// Named locks: one holder across processes and threads, time-outs, and a
// holder that dies never keeps the lock.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "child_process.h"
#include "services.h"
#include "test_env.h"

namespace {

const char kName[] = "Tamrik Serial Zeph I/O Semaphore";
constexpr ViUInt32 kNoLimit = 0xFFFFFFFF;

VcoreSem Create(const char* name = kName) {
  VcoreSem sem = nullptr;
  EXPECT_EQ(core::SemCreate(name, 0, 1, &sem), VI_SUCCESS);
  return sem;
}

// A child process that runs setup, reports through a pipe whether it
// succeeded, then waits to be killed.
class PausedChild {
 public:
  explicit PausedChild(const std::function<bool()>& setup) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return;
    child_ = std::make_unique<testenv::ChildGuard>(testenv::StartChild([&] {
      const char result = setup() ? 'y' : 'n';
      if (write(pipeFds[1], &result, 1) != 1) return 1;
      for (;;) pause();
    }));
    close(pipeFds[1]);
    report_ = pipeFds[0];
  }
  PausedChild(const PausedChild&) = delete;
  PausedChild& operator=(const PausedChild&) = delete;
  ~PausedChild() {
    if (report_ >= 0) close(report_);
  }

  // Whether setup succeeded; waits at most five seconds for it to end.
  bool Succeeded() {
    pollfd ready{report_, POLLIN, 0};
    char result = 'n';
    return child_ && poll(&ready, 1, 5000) == 1 && read(report_, &result, 1) == 1 && result == 'y';
  }

  void Kill() {
    if (child_) child_->Kill();
  }

 private:
  std::unique_ptr<testenv::ChildGuard> child_;
  int report_ = -1;
};

bool TakeInNewObject() {
  VcoreSem sem = nullptr;
  ViUInt16 held = 0;
  return core::SemCreate(kName, 0, 1, &sem) == VI_SUCCESS &&
         core::SemWait(sem, 5000, &held) == VI_SUCCESS && held == 1;
}

// Waits on a lock someone else holds: a time-out after at least the time
// asked for, with nothing held.
void ExpectTimeOut(VcoreSem sem, ViUInt32 timeoutMs) {
  ViUInt16 held = 7;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(core::SemWait(sem, timeoutMs, &held), VI_ERROR_TMO) << timeoutMs;
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(timeoutMs));
  EXPECT_EQ(held, 0) << timeoutMs;
}

TEST(Semaphore, HolderInAnotherProcessExcludesUntilItIsKilled) {
  VcoreSem sem = Create();
  PausedChild holder(TakeInNewObject);
  ASSERT_TRUE(holder.Succeeded());
  for (ViUInt32 timeoutMs : {0u, 1u, 50u}) ExpectTimeOut(sem, timeoutMs);

  holder.Kill();
  ViUInt16 held = 0;
  EXPECT_EQ(core::SemWait(sem, 1000, &held), VI_SUCCESS);
  EXPECT_EQ(held, 1);
  EXPECT_EQ(core::SemRelease(sem, &held), VI_SUCCESS);
  EXPECT_EQ(held, 0);
}

TEST(Semaphore, UnlimitedWaitEndsWhenTheHolderDies) {
  PausedChild holder(TakeInNewObject);
  ASSERT_TRUE(holder.Succeeded());
  PausedChild waiter([] {
    ViUInt16 held = 0;
    return core::SemWait(Create(), kNoLimit, &held) == VI_SUCCESS && held == 1;
  });
  holder.Kill();
  EXPECT_TRUE(waiter.Succeeded());
}

// A child forked after the lock was opened shares its parent's open lock
// file; the lock must still exclude the two.
TEST(Semaphore, ForkedChildIsExcludedByItsParentsHold) {
  VcoreSem sem = Create();
  PausedChild child([sem] {
    for (int attempt = 0; attempt < 2000; ++attempt) {
      ViUInt16 held = 0;
      if (core::SemWait(sem, 0, &held) == VI_ERROR_TMO) return true;
      core::SemRelease(sem, &held);
      core::Sleep(1);
    }
    return false;
  });
  ViUInt16 held = 0;
  ASSERT_EQ(core::SemWait(sem, 5000, &held), VI_SUCCESS);
  EXPECT_TRUE(child.Succeeded()) << "the child took the lock its parent holds";
}

// Two threads, each through its own opening of the name, never inside at once.
TEST(Semaphore, ThreadsOfOneProcessExcludeEachOther) {
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> failures{0};
  auto worker = [&] {
    VcoreSem sem = Create();
    for (int round = 0; round < 200; ++round) {
      ViUInt16 held = 0;
      if (core::SemWait(sem, 5000, &held) != VI_SUCCESS) {
        ++failures;
        continue;
      }
      if (inside.fetch_add(1) != 0) ++overlaps;
      std::this_thread::yield();
      inside.fetch_sub(1);
      core::SemRelease(sem, &held);
    }
  };
  std::thread first(worker);
  std::thread second(worker);
  first.join();
  second.join();
  EXPECT_EQ(overlaps, 0);
  EXPECT_EQ(failures, 0);
}

TEST(Semaphore, IsNotRecursive) {
  VcoreSem sem = Create();
  ViUInt16 held = 0;
  ASSERT_EQ(core::SemWait(sem, 0, &held), VI_SUCCESS);
  ExpectTimeOut(Create(), 0);
  ExpectTimeOut(sem, 10);
}

TEST(Semaphore, ReleaseWithoutHoldingDoesNothing) {
  VcoreSem sem = Create();
  ViUInt16 held = 0;
  ASSERT_EQ(core::SemWait(sem, 0, &held), VI_SUCCESS);
  ViUInt16 notHeld = 0;
  EXPECT_EQ(core::SemRelease(sem, &notHeld), VI_SUCCESS);
  ExpectTimeOut(sem, 0);

  EXPECT_EQ(core::SemRelease(sem, &held), VI_SUCCESS);
  EXPECT_EQ(held, 0);
  EXPECT_EQ(core::SemWait(sem, 0, &held), VI_SUCCESS);
}

TEST(Semaphore, InvalidHandlesAreRefused) {
  int notASemaphore = 0;
  const VcoreSem handles[] = {nullptr, reinterpret_cast<VcoreSem>(&notASemaphore)};
  for (VcoreSem handle : handles) {
    ViUInt16 held = 1;
    EXPECT_EQ(core::SemWait(handle, 0, &held), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(core::SemRelease(handle, &held), VI_ERROR_INV_OBJECT);
  }
  VcoreSem sem = Create();
  EXPECT_LT(core::SemWait(sem, 0, nullptr), VI_SUCCESS);
  EXPECT_LT(core::SemCreate(kName, 0, 1, nullptr), VI_SUCCESS);
  EXPECT_LT(core::SemCreate(nullptr, 0, 1, &sem), VI_SUCCESS);
}

}  // namespace
