#include "session/direction_claim.h"

#include <chrono>

#include "session/transfer.h"

namespace {

// The test-and-set of a busy flag; claiming forgets any abort request made
// while the direction was free.  The flags belong to this process's entry of
// the port, and the port's device is open in this process alone (exclusive
// opens), so the atomic exchange keeps the direction exclusive across the
// port's sessions and processes: no cross-process lock is needed, and
// transfers on other ports never wait for this one.
bool TryClaim(std::atomic<ViUInt16>* busy, std::atomic<ViUInt16>* abort) {
  ViUInt16 free = 0;
  if (busy->load() != 0 || !busy->compare_exchange_strong(free, 1)) return false;
  abort->store(0);
  return true;
}

// Waits until the direction is released, the call is aborted or its time
// is up.  A release wakes one waiter, which claims the direction before it
// looks at anything else, so no release is lost on a waiter that leaves.
void AwaitRelease(PortEntry& port, std::atomic<ViUInt16>* busy, const TransferTimeout& timeout) {
  const bool read = busy == &port.readBusy;
  std::condition_variable& released = read ? port.readReleased : port.writeReleased;
  std::atomic<ViUInt32>& waiters = read ? port.readWaiters : port.writeWaiters;
  std::unique_lock lock(port.claimLock);
  // Counted before the look at the flag, so a release either sees this
  // waiter or happened before that look.
  ++waiters;
  const auto blocked = [&] { return busy->load() != 0 && !timeout.Aborted(); };
  const ViUInt32 remainingMs = timeout.Remaining();
  if (remainingMs == VI_TMO_INFINITE) {
    released.wait(lock, [&] { return !blocked(); });
  } else {
    released.wait_for(lock, std::chrono::milliseconds(remainingMs), [&] { return !blocked(); });
  }
  --waiters;
}

}  // namespace

ViStatus PortEntry::ClaimDirection(std::atomic<ViUInt16>* busy, std::atomic<ViUInt16>* abort,
                                   ViUInt32 timeoutMs, const AbortToken& callAbort) {
  const TransferTimeout timeout(timeoutMs, callAbort);
  while (!TryClaim(busy, abort)) {
    if (timeout.Aborted()) return VI_ERROR_ABORT;
    if (timeout.Expired()) return VI_ERROR_TMO;
    AwaitRelease(*this, busy, timeout);
  }
  return VI_SUCCESS;
}

// The lock is taken and let go before the wake-up: a waiter is then either
// asleep, and woken, or yet to look at the flag, and sees it free.  Woken
// outside the lock, the waiter does not run into the lock its waker holds.
void PortEntry::ReleaseDirection(std::atomic<ViUInt16>* busy) {
  busy->store(0);
  const bool read = busy == &readBusy;
  if ((read ? readWaiters : writeWaiters).load() == 0) return;
  { std::lock_guard lock(claimLock); }
  (read ? readReleased : writeReleased).notify_one();
}

void PortEntry::WakeClaimWaiters() {
  std::lock_guard lock(claimLock);
  readReleased.notify_all();
  writeReleased.notify_all();
}
