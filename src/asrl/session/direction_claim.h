// Holds one direction (read or write) of a port for a scope.  The claim is
// given back on every way out of the scope, exceptions included, and only
// when it was obtained.
#ifndef TESSEL_ASRL_SESSION_DIRECTION_CLAIM_H
#define TESSEL_ASRL_SESSION_DIRECTION_CLAIM_H

#include "port/call_budget.h"
#include "port/direction.h"

class DirectionClaim {
 public:
  DirectionClaim(Direction& direction, const CallBudget& budget)
      : direction_(direction), status_(direction.Claim(budget)) {}
  ~DirectionClaim() {
    if (Held()) direction_.Release();
  }
  DirectionClaim(const DirectionClaim&) = delete;
  DirectionClaim& operator=(const DirectionClaim&) = delete;

  bool Held() const { return status_ >= VI_SUCCESS; }
  // Why the claim failed: VI_ERROR_TMO or VI_ERROR_ABORT.
  ViStatus Status() const { return status_; }

 private:
  Direction& direction_;
  ViStatus status_;
};

#endif  // TESSEL_ASRL_SESSION_DIRECTION_CLAIM_H
