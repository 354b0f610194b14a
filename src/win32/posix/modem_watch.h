// A thread that waits in the kernel for the modem lines of a terminal to
// change (TIOCMIWAIT) and tells its device object at once, so that the
// object need not sample the lines.
//
// A thread blocked in that wait ends only when a signal interrupts it.  The
// watch uses one real-time signal, StopSignal(), with a handler that does
// nothing, installed without SA_RESTART so the wait fails with EINTR.  The
// handler is installed only while the signal's disposition is the default
// one (or already this handler): a signal the application has taken is left
// alone, and no watch starts; the caller then samples the lines instead.
#ifndef TESSEL_WIN32_POSIX_MODEM_WATCH_H
#define TESSEL_WIN32_POSIX_MODEM_WATCH_H

#include <functional>
#include <memory>
#include <thread>

namespace w32::posix {

class ModemWatch {
 public:
  // Blocks until a watched line may have changed: 0 then, otherwise the
  // errno of the failure (EINTR when a signal ended it).
  using WaitFunction = std::function<int()>;
  using WakeFunction = std::function<void()>;

  // SIGRTMAX - 1.
  static int StopSignal();

  // A thread that calls `wait` over and over and `wake` after every return.
  // Null when the stop signal is not free for this use, or the system
  // refuses the thread.  A wait failing with anything but EINTR ends the
  // watch (ENOTTY, EINVAL: the driver has no such notifications).
  static std::unique_ptr<ModemWatch> Start(WaitFunction wait, WakeFunction wake);

  // Ends the thread: `wake` is not called any more once this has returned,
  // and it never blocks for long.  A thread whose wait cannot be ended (the
  // application took the signal meanwhile, or the wait ignores it) is left
  // to end by itself, with what it uses.
  ~ModemWatch();
  ModemWatch(const ModemWatch&) = delete;
  ModemWatch& operator=(const ModemWatch&) = delete;

  // False once the watch has ended by itself: the caller samples the lines.
  // It is false already when the last wake comes.
  bool Active() const;

 private:
  struct State;
  ModemWatch(std::shared_ptr<State> state, std::thread thread);

  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace w32::posix

#endif  // TESSEL_WIN32_POSIX_MODEM_WATCH_H
