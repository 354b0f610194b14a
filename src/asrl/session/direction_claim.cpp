#include "session/direction_claim.h"

#include <algorithm>

#include "frame/plugin_state.h"
#include "resources/scoped_semaphore.h"
#include "session/port_pause.h"
#include "session/transfer.h"

namespace {

// A claim waits for the semaphore this long at a time, so that a holder in
// another process that is stopped costs it no more than its own time-out.
constexpr ViUInt32 kLongestSemaphoreWaitMs = 10;

// The test-and-set of a busy flag; claiming forgets any abort request made
// while the direction was free.
bool TryClaim(std::atomic<ViUInt16>* busy, std::atomic<ViUInt16>* abort, ViUInt32 remainingMs) {
  if (busy->load() != 0) return false;
  ScopedSemaphore lock(ioSemaphore, true, std::min(remainingMs, kLongestSemaphoreWaitMs));
  if (!lock.Held() || busy->load() != 0) return false;
  busy->store(1);
  abort->store(0);
  return true;
}

}  // namespace

ViStatus PortEntry::ClaimDirection(std::atomic<ViUInt16>* busy, std::atomic<ViUInt16>* abort,
                                   ViUInt32 timeoutMs, const AbortToken& callAbort) {
  const TransferTimeout timeout(timeoutMs, callAbort);
  while (!TryClaim(busy, abort, timeout.Remaining())) {
    if (timeout.Aborted()) return VI_ERROR_ABORT;
    if (timeout.Expired()) return VI_ERROR_TMO;
    // Counted before the last look at the flag, so a release either sees
    // this waiter or happened before that look.
    ++directionWaiters;
    if (busy->load() != 0) PauseOnPort(*this, w32::COMM_ACTIVITY_INTERRUPTED, timeout.Remaining());
    --directionWaiters;
  }
  return VI_SUCCESS;
}

void PortEntry::ReleaseDirection(std::atomic<ViUInt16>* busy) {
  busy->store(0);
  if (directionWaiters.load() != 0) WakePortWaiters(*this);
}
