// The time and the cancellation of one call of a session, made once when
// the call starts: the wait for a direction, the transfer loop and its
// pauses all spend the same budget, so a call that first waits for another
// session's transfer still ends at its own time-out.
#ifndef TESSEL_ASRL_PORT_CALL_BUDGET_H
#define TESSEL_ASRL_PORT_CALL_BUDGET_H

#include <atomic>

#include "frame/vcore.h"
#include "visa.h"

// What ends the calls of one session early.  A close ends every call of the
// session for good, those that start after it included: the core raises
// `closing` once, and nothing a call does before it looks can lose it.
// viTerminate without a job ends the calls begun before it: the session
// counts its terminations and a call remembers the count it started with.
struct CallCancel {
  std::atomic<ViUInt32> terminations = 0;
  ViUInt32* closing = nullptr;  // the core's flag, written by the core alone
};

// Elapsed time is the unsigned difference of two tick counts, so a wrap of
// the counter does no harm; VI_TMO_INFINITE never expires.
class CallBudget {
 public:
  // Neither ends nor is cancelled.
  CallBudget() = default;
  // A budget that only its time-out ends.
  explicit CallBudget(ViUInt32 timeoutMs) : startMs_(vcoreGetTickMs()), timeoutMs_(timeoutMs) {}
  // A call of the session whose cancellation `cancel` tells; its time-out is
  // set by Limit once the call has its settings.
  explicit CallBudget(const CallCancel& cancel)
      : startMs_(vcoreGetTickMs()),
        cancel_(&cancel),
        terminationsSeen_(cancel.terminations.load()) {}

  // The call's time-out, counted from the call's start.
  void Limit(ViUInt32 timeoutMs) { timeoutMs_ = timeoutMs; }

  // Sticky: once true it stays true for the whole call.
  bool Cancelled() const {
    if (!cancel_) return false;
    if (cancel_->closing && std::atomic_ref<ViUInt32>(*cancel_->closing).load() != 0) return true;
    return cancel_->terminations.load() != terminationsSeen_;
  }
  bool Expired() const { return timeoutMs_ != VI_TMO_INFINITE && Elapsed() >= timeoutMs_; }
  // What is left, as the device takes it: VI_TMO_INFINITE for no limit.
  ViUInt32 Remaining() const {
    if (timeoutMs_ == VI_TMO_INFINITE) return VI_TMO_INFINITE;
    const ViUInt32 elapsed = Elapsed();
    return elapsed >= timeoutMs_ ? 0 : timeoutMs_ - elapsed;
  }

 private:
  ViUInt32 Elapsed() const { return vcoreGetTickMs() - startMs_; }

  ViUInt32 startMs_ = 0;
  ViUInt32 timeoutMs_ = VI_TMO_INFINITE;
  const CallCancel* cancel_ = nullptr;
  ViUInt32 terminationsSeen_ = 0;
};

#endif  // TESSEL_ASRL_PORT_CALL_BUDGET_H
