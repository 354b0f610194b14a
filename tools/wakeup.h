// How a signal, or another thread, wakes code that waits in poll(): for the
// keyboard of an interactive command, or beside a transfer it may abort.
#ifndef TESSEL_TOOLS_WAKEUP_H
#define TESSEL_TOOLS_WAKEUP_H

#include <csignal>
#include <initializer_list>
#include <vector>

namespace tool {

// A pipe whose read end a poll() waits on; notifying is async-signal-safe.
class WakeupPipe {
 public:
  // Throws std::system_error when no pipe can be had.
  WakeupPipe();
  ~WakeupPipe();
  WakeupPipe(const WakeupPipe&) = delete;
  WakeupPipe& operator=(const WakeupPipe&) = delete;

  int fd() const { return read_; }
  void Notify() const;
  // True when a notification was waiting; takes all that were.
  bool Take() const;

 private:
  int read_ = -1;
  int write_ = -1;
};

// Notifies `pipe` of each of `signals` for the life of the object, instead of
// what they did before; then the former handlers come back.  One at a time.
class SignalsToPipe {
 public:
  SignalsToPipe(std::initializer_list<int> signals, const WakeupPipe& pipe);
  ~SignalsToPipe();
  SignalsToPipe(const SignalsToPipe&) = delete;
  SignalsToPipe& operator=(const SignalsToPipe&) = delete;

 private:
  std::vector<std::pair<int, struct sigaction>> former_;
};

}  // namespace tool

#endif  // TESSEL_TOOLS_WAKEUP_H
