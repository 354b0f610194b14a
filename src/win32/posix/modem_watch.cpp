#include "posix/modem_watch.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>

namespace w32::posix {

namespace {

using std::chrono::milliseconds;

// How long a stop goes on signalling a thread that has not left its wait.
// Real drivers wait interruptibly, so only a thread the system does not let
// run comes near it.
constexpr auto StopBound = std::chrono::seconds(2);
constexpr milliseconds LongestPause{50};

void Interrupted(int) {}

bool IsOurs(const struct sigaction& action) {
  return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == Interrupted;
}

bool SignalIsOurs() {
  struct sigaction current {};
  return sigaction(ModemWatch::StopSignal(), nullptr, &current) == 0 && IsOurs(current);
}

// Installs the handler while the signal is at its default (for a real-time
// signal, ending the process: nobody uses it).
bool ClaimStopSignal() {
  static std::mutex claiming;
  std::lock_guard lock(claiming);
  struct sigaction current {};
  if (sigaction(ModemWatch::StopSignal(), nullptr, &current) != 0) return false;
  if (IsOurs(current)) return true;
  if ((current.sa_flags & SA_SIGINFO) || current.sa_handler != SIG_DFL) return false;
  struct sigaction ours {};
  ours.sa_handler = Interrupted;
  sigemptyset(&ours.sa_mask);
  ours.sa_flags = 0;  // no SA_RESTART: the wait must end with EINTR
  return sigaction(ModemWatch::StopSignal(), &ours, nullptr) == 0;
}

// A thread inherits the signal mask of the one that made it, which may block
// every signal.
void UnblockStopSignal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, ModemWatch::StopSignal());
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace

// Shared by the watch and its thread, so that a thread left to end by
// itself still has it.
struct ModemWatch::State {
  WaitFunction wait;
  std::mutex mutex;
  std::condition_variable leftChanged;
  WakeFunction wake;  // emptied by the stop; called under the mutex
  bool stopping = false;
  bool left = false;  // the thread will not wait again
  std::atomic<bool> active{true};

  void Run() {
    UnblockStopSignal();
    std::unique_lock lock(mutex);
    while (!stopping) {
      lock.unlock();
      const int error = wait();
      lock.lock();
      // Ended before the wake, which sends the device to ask Active() again.
      if (error != 0 && error != EINTR) active = false;
      if (wake) wake();
      if (!active) break;
    }
    left = true;
    leftChanged.notify_all();
  }
};

int ModemWatch::StopSignal() {
  return SIGRTMAX - 1;
}

ModemWatch::ModemWatch(std::shared_ptr<State> state, std::thread thread)
    : state_(std::move(state)), thread_(std::move(thread)) {}

std::unique_ptr<ModemWatch> ModemWatch::Start(WaitFunction wait, WakeFunction wake) {
  if (!ClaimStopSignal()) return nullptr;
  try {
    auto state = std::make_shared<State>();
    state->wait = std::move(wait);
    state->wake = std::move(wake);
    std::unique_ptr<ModemWatch> watch(new ModemWatch(state, std::thread()));
    watch->thread_ = std::thread([state] { state->Run(); });
    return watch;
  } catch (const std::system_error&) {
    return nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// A signal sent just before the thread enters its wait is taken before the
// wait and ends nothing, so the signal is sent again until the thread has
// left.
ModemWatch::~ModemWatch() {
  if (!thread_.joinable()) return;
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  state_->wake = nullptr;
  const auto giveUp = std::chrono::steady_clock::now() + StopBound;
  milliseconds pause{1};
  while (!state_->left) {
    // A signal the application has taken meanwhile is not sent: its handler
    // is not ours to run, and at the default it ends the process.
    if (std::chrono::steady_clock::now() >= giveUp || !SignalIsOurs()) {
      lock.unlock();
      thread_.detach();
      return;
    }
    pthread_kill(thread_.native_handle(), StopSignal());
    state_->leftChanged.wait_for(lock, pause, [&] { return state_->left; });
    pause = std::min(pause * 2, LongestPause);
  }
  lock.unlock();
  thread_.join();
}

bool ModemWatch::Active() const {
  return state_->active;
}

}  // namespace w32::posix
