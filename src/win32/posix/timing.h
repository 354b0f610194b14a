// Time-outs in milliseconds, with INFINITE meaning none.
#ifndef TESSEL_WIN32_POSIX_TIMING_H
#define TESSEL_WIN32_POSIX_TIMING_H

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "w32.h"

namespace w32::posix {

using Clock = std::chrono::steady_clock;

// Waits until pred() holds (true) or `milliseconds` have passed (false).
template <class Pred>
bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, DWORD milliseconds,
             Pred pred) {
  if (milliseconds == INFINITE) {
    cv.wait(lock, pred);
    return true;
  }
  return cv.wait_for(lock, std::chrono::milliseconds(milliseconds), pred);
}

}  // namespace w32::posix

#endif  // TESSEL_WIN32_POSIX_TIMING_H
