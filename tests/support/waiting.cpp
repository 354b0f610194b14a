/*
 * Stretches waits by a factor read from the environment once per process, and polls conditions
 * against the steady clock.
 */
#include "waiting.h"

#include <cstdlib>
#include <thread>

namespace testenv {

double TimeScale() {
  static const double scale = [] {
    const char* value = std::getenv("TESSEL_TEST_TIME_SCALE");
    const double parsed = value ? std::strtod(value, nullptr) : 1.0;
    // Text that is no number parses as 0 and, like 0.5, gives 1: waits are not shortened.
    return parsed >= 1.0 ? parsed : 1.0;
  }();
  return scale;
}

std::chrono::milliseconds Scaled(std::chrono::milliseconds time) {
  return std::chrono::milliseconds(static_cast<long long>(time.count() * TimeScale()));
}

void Pause(std::chrono::milliseconds time) {
  std::this_thread::sleep_for(Scaled(time));
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + Scaled(bound);
  while (!condition()) {
    // Checked after the condition, which so gets a look even with a bound of zero.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace testenv
