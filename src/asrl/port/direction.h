// One direction (read or write) of a port: owned by one transfer at a time,
// whichever session of the process it belongs to, while the other direction
// goes on.  A transfer that finds it busy waits for its release within the
// call's budget.
#ifndef TESSEL_ASRL_PORT_DIRECTION_H
#define TESSEL_ASRL_PORT_DIRECTION_H

#include <atomic>

#include "frame/lock_ranks.h"
#include "ordered_mutex.h"

#include "port/call_budget.h"
#include "visa.h"

class Direction {
 public:
  Direction() = default;
  Direction(const Direction&) = delete;
  Direction& operator=(const Direction&) = delete;

  // VI_SUCCESS once the direction is the caller's, else VI_ERROR_ABORT when
  // the call is cancelled or VI_ERROR_TMO when its budget runs out while
  // another transfer holds it.  Claiming forgets an abort request made
  // while the direction was free.
  ViStatus Claim(const CallBudget& budget);
  // Gives the direction back and wakes one transfer waiting for it.
  void Release();
  // Asks the transfer that holds the direction to end; it looks whenever it
  // would pause.
  void RequestAbort() { abort_.store(1); }
  bool AbortRequested() const { return abort_.load() != 0; }
  // Ends every wait for the direction, so that the waiters look at their
  // budgets again: called after a cancellation.
  void WakeWaiters();
  // Free, with no abort request: the state of a port whose device opens.
  void Reset();

  bool Busy() const { return busy_.load() != 0; }
  ViUInt32 Waiters() const { return waiters_.load(); }

 private:
  bool TryClaim();
  void AwaitRelease(const CallBudget& budget);

  std::atomic<ViUInt16> busy_ = 0;
  std::atomic<ViUInt16> abort_ = 0;
  // Threads asleep (or about to sleep) on released_: a release that sees
  // none wakes nobody and takes no lock.
  std::atomic<ViUInt32> waiters_ = 0;
  // A release woke a waiter that has not yet looked at the flag.
  std::atomic<bool> wakePending_ = false;
  // Orders a release against a waiter's last look at busy_; held by no
  // one while the direction is in use, so it is the last port lock taken.
  OrderedMutex<lock_rank::kDirectionClaim> sleepLock_;
  OrderedCondition released_;
};

#endif  // TESSEL_ASRL_PORT_DIRECTION_H
