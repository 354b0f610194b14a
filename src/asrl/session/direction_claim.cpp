#include "session/direction_claim.h"

#include "session/port_pause.h"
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

}  // namespace

ViStatus PortEntry::ClaimDirection(std::atomic<ViUInt16>* busy, std::atomic<ViUInt16>* abort,
                                   ViUInt32 timeoutMs, const AbortToken& callAbort) {
  const TransferTimeout timeout(timeoutMs, callAbort);
  while (!TryClaim(busy, abort)) {
    if (timeout.Aborted()) return VI_ERROR_ABORT;
    if (timeout.Expired()) return VI_ERROR_TMO;
    // Counted before the last look at the flag, so a release either sees
    // this waiter or happened before that look.
    ++directionWaiters;
    PauseOnPort(*this, w32::COMM_ACTIVITY_INTERRUPTED, timeout.Remaining(),
                [&] { return busy->load() != 0 && !timeout.Aborted(); });
    --directionWaiters;
  }
  return VI_SUCCESS;
}

void PortEntry::ReleaseDirection(std::atomic<ViUInt16>* busy) {
  busy->store(0);
  if (directionWaiters.load() != 0) WakePortWaiters(*this);
}
