#include "port/direction.h"

#include <chrono>

// The flags belong to this process's entry of the port, and the port's
// device is open in this process alone (exclusive opens), so the atomic
// exchange keeps the direction exclusive across the port's sessions and
// processes.
bool Direction::TryClaim() {
  ViUInt16 free = 0;
  if (busy_.load() != 0 || !busy_.compare_exchange_strong(free, 1)) return false;
  abort_.store(0);
  return true;
}

ViStatus Direction::Claim(const CallBudget& budget) {
  if (TryClaim()) return VI_SUCCESS;
  for (;;) {
    if (budget.Cancelled()) return VI_ERROR_ABORT;
    if (budget.Expired()) return VI_ERROR_TMO;
    AwaitRelease(budget);
    if (TryClaim()) return VI_SUCCESS;
  }
}

// Counted before the look at the flag, under the lock a release takes
// before it wakes: the release either sees this waiter or came before the
// look.  A release wakes one waiter, which claims the direction before it
// looks at anything else, so no release is lost on a waiter that leaves.
// Every waiter that wakes or leaves clears wakePending_ before it looks at
// the flag, so a release that left the waking to an earlier one is seen.
void Direction::AwaitRelease(const CallBudget& budget) {
  std::unique_lock lock(sleepLock_);
  ++waiters_;
  while (busy_.load() != 0 && !budget.Cancelled() && !budget.Expired()) {
    const ViUInt32 remainingMs = budget.Remaining();
    if (remainingMs == VI_TMO_INFINITE) {
      released_.wait(lock);
    } else {
      released_.wait_for(lock, std::chrono::milliseconds(remainingMs));
    }
    wakePending_.store(false);
  }
  wakePending_.store(false);
  --waiters_;
}

// Woken outside the lock, the waiter does not run into the lock its waker
// holds.  While a waiter already woken has not yet looked, a release wakes
// no other: the releases of a busy port would otherwise each pay a wake-up
// for a waiter that finds the direction taken again and sleeps.
void Direction::Release() {
  busy_.store(0);
  if (waiters_.load() == 0 || wakePending_.exchange(true)) return;
  { std::lock_guard lock(sleepLock_); }
  released_.notify_one();
}

void Direction::WakeWaiters() {
  { std::lock_guard lock(sleepLock_); }
  released_.notify_all();
}

void Direction::Reset() {
  busy_.store(0);
  abort_.store(0);
}
