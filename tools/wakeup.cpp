#include "wakeup.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

namespace tool {

namespace {

// The pipe the handler writes to; a lock-free atomic is safe in a handler.
std::atomic<const WakeupPipe*> signalPipe{nullptr};

void NotifySignal(int) {
  const int saved = errno;
  if (const WakeupPipe* pipe = signalPipe.load()) pipe->Notify();
  errno = saved;
}

}  // namespace

WakeupPipe::WakeupPipe() {
  int ends[2];
  // Non-blocking both ways: a full pipe already holds a notification, and
  // taking never waits.
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::system_error(errno, std::generic_category(), "making a pipe");
  }
  read_ = ends[0];
  write_ = ends[1];
}

WakeupPipe::~WakeupPipe() {
  close(read_);
  close(write_);
}

void WakeupPipe::Notify() const {
  const char byte = 1;
  [[maybe_unused]] const ssize_t ignored = write(write_, &byte, 1);
}

bool WakeupPipe::Take() const {
  bool taken = false;
  char bytes[64];
  while (read(read_, bytes, sizeof bytes) > 0) taken = true;
  return taken;
}

SignalsToPipe::SignalsToPipe(std::initializer_list<int> signals, const WakeupPipe& pipe) {
  signalPipe = &pipe;
  struct sigaction notify {};
  notify.sa_handler = NotifySignal;
  sigemptyset(&notify.sa_mask);
  notify.sa_flags = SA_RESTART;
  for (int signal : signals) {
    struct sigaction former {};
    sigaction(signal, &notify, &former);
    former_.emplace_back(signal, former);
  }
}

SignalsToPipe::~SignalsToPipe() {
  for (const auto& [signal, former] : former_) sigaction(signal, &former, nullptr);
  signalPipe = nullptr;
}

}  // namespace tool
