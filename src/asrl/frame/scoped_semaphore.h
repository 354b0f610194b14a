// Holds one of the plug-in's named semaphores for a scope.  The semaphore is
// given back on every way out of the scope, exceptions included, and only
// when it was obtained, so a failed or skipped wait gives nothing back.
#ifndef TESSEL_ASRL_FRAME_SCOPED_SEMAPHORE_H
#define TESSEL_ASRL_FRAME_SCOPED_SEMAPHORE_H

#include "frame/vcore.h"

constexpr ViUInt32 kWaitForever = 0xFFFFFFFF;

class ScopedSemaphore {
 public:
  explicit ScopedSemaphore(VcoreSem semaphore, bool wait = true, ViUInt32 timeoutMs = kWaitForever)
      : semaphore_(semaphore) {
    if (wait) vcoreSemWait(semaphore_, timeoutMs, &held_);
  }
  ~ScopedSemaphore() { vcoreSemRelease(semaphore_, &held_); }
  ScopedSemaphore(const ScopedSemaphore&) = delete;
  ScopedSemaphore& operator=(const ScopedSemaphore&) = delete;

  bool Held() const { return held_ != 0; }

 private:
  VcoreSem semaphore_;
  ViUInt16 held_ = 0;
};

#endif  // TESSEL_ASRL_FRAME_SCOPED_SEMAPHORE_H
