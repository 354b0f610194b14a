// Holds one direction (read or write) of a port for a scope.  The claim is
// given back on every way out of the scope, exceptions included, and only
// when it was obtained.
#ifndef TESSEL_ASRL_SESSION_DIRECTION_CLAIM_H
#define TESSEL_ASRL_SESSION_DIRECTION_CLAIM_H

#include <atomic>

#include "port/port_entry.h"
#include "resources/session_io_settings.h"

class DirectionClaim {
 public:
  DirectionClaim(PortEntry& port, std::atomic<ViUInt16>& busy, std::atomic<ViUInt16>& abort,
                 ViUInt32 timeoutMs, const AbortToken& callAbort = {})
      : port_(port),
        busy_(busy),
        status_(port.ClaimDirection(&busy, &abort, timeoutMs, callAbort)) {}
  ~DirectionClaim() {
    if (Held()) port_.ReleaseDirection(&busy_);
  }
  DirectionClaim(const DirectionClaim&) = delete;
  DirectionClaim& operator=(const DirectionClaim&) = delete;

  bool Held() const { return status_ >= VI_SUCCESS; }
  // Why the claim failed: VI_ERROR_TMO or VI_ERROR_ABORT.
  ViStatus Status() const { return status_; }

 private:
  PortEntry& port_;
  std::atomic<ViUInt16>& busy_;
  ViStatus status_;
};

#endif  // TESSEL_ASRL_SESSION_DIRECTION_CLAIM_H
