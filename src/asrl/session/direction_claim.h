// Holds one direction (read or write) of a port for a scope.  The claim is
// given back on every way out of the scope, exceptions included, and only
// when it was obtained.
#ifndef TESSEL_ASRL_SESSION_DIRECTION_CLAIM_H
#define TESSEL_ASRL_SESSION_DIRECTION_CLAIM_H

#include <atomic>

#include "port/port_entry.h"

class DirectionClaim {
 public:
  DirectionClaim(PortEntry& port, std::atomic<ViUInt16>& busy, std::atomic<ViUInt16>& abort,
                 ViUInt32 timeoutMs)
      : port_(port), busy_(busy), held_(port.ClaimDirection(&busy, &abort, timeoutMs) >= 0) {}
  ~DirectionClaim() {
    if (held_) port_.ReleaseDirection(&busy_);
  }
  DirectionClaim(const DirectionClaim&) = delete;
  DirectionClaim& operator=(const DirectionClaim&) = delete;

  bool Held() const { return held_; }

 private:
  PortEntry& port_;
  std::atomic<ViUInt16>& busy_;
  bool held_;
};

#endif  // TESSEL_ASRL_SESSION_DIRECTION_CLAIM_H
