// What a fixture must give back when it ends: the descriptors and threads of
// this process, and whatever else a counter given to it counts (the system
// layer's handles).  A fixture takes a LeakCheck when it starts and asks it
// in its tear-down.
#ifndef TESSEL_TESTS_SUPPORT_LEAK_CHECK_H
#define TESSEL_TESTS_SUPPORT_LEAK_CHECK_H

#include <cstddef>
#include <functional>
#include <string>

namespace testenv {

// Descriptors other than anonymous ones (eventfds), which the system layer
// keeps per thread for as long as the thread lives.
std::size_t OpenDescriptorCount();
std::size_t ThreadCount();

class LeakCheck {
 public:
  using Counter = std::function<std::size_t()>;
  explicit LeakCheck(Counter handles = {});

  // "" once every count is back at most at its level of construction
  // (threads that are ending are waited for, within a bound); otherwise
  // what is left behind.
  std::string LeftBehind() const;

 private:
  Counter handles_;
  std::size_t descriptors_;
  std::size_t threads_;
  std::size_t handleCount_;
};

}  // namespace testenv

#endif  // TESSEL_TESTS_SUPPORT_LEAK_CHECK_H
