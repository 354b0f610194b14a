// Waiting in tests: on state wherever the state can be seen, and otherwise
// for times that grow on slow machines.  TESSEL_TEST_TIME_SCALE (a number,
// 1 when unset) multiplies every bound and every remaining fixed wait, for
// runs under valgrind, sanitizers or a loaded machine.
#ifndef TESSEL_TESTS_SUPPORT_WAITING_H
#define TESSEL_TESTS_SUPPORT_WAITING_H

#include <chrono>
#include <functional>

namespace testenv {

double TimeScale();
// `time` stretched by TESSEL_TEST_TIME_SCALE.
std::chrono::milliseconds Scaled(std::chrono::milliseconds time);
// Sleeps for Scaled(time): for a wait that gives a wrong outcome the chance
// to show itself, never for one that decides the outcome.
void Pause(std::chrono::milliseconds time);
// Polls `condition` until it holds (true) or Scaled(bound) has passed (false).
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds bound = std::chrono::seconds(5));

}  // namespace testenv

#endif  // TESSEL_TESTS_SUPPORT_WAITING_H
