// Threads, priorities, Sleep and the reported system version.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "posix/handle_table.h"
#include "posix/timing.h"

namespace w32::posix {

namespace {

struct PriorityLevel {
  int priority;
  int nice;
};
constexpr std::array<PriorityLevel, 7> PriorityLevels{{{THREAD_PRIORITY_IDLE, 19},
                                                       {THREAD_PRIORITY_LOWEST, 10},
                                                       {THREAD_PRIORITY_BELOW_NORMAL, 5},
                                                       {THREAD_PRIORITY_NORMAL, 0},
                                                       {THREAD_PRIORITY_ABOVE_NORMAL, -5},
                                                       {THREAD_PRIORITY_HIGHEST, -10},
                                                       {THREAD_PRIORITY_TIME_CRITICAL, -20}}};

const PriorityLevel* FindLevel(int priority) {
  auto it = std::find_if(PriorityLevels.begin(), PriorityLevels.end(),
                         [priority](const PriorityLevel& l) { return l.priority == priority; });
  return it == PriorityLevels.end() ? nullptr : &*it;
}

// Best effort: an ordinary user may not raise its threads' priority, and
// Windows programs expect the call to work anyway, so a refusal is ignored
// and the priority recorded as set.
void ApplyNice(pid_t tid, int priority) {
  setpriority(PRIO_PROCESS, static_cast<id_t>(tid), FindLevel(priority)->nice);
}

// The recorded priority of threads this layer did not create.
thread_local int foreignThreadPriority = THREAD_PRIORITY_NORMAL;

class Thread final : public Waitable {
 public:
  Thread(LPTHREAD_START_ROUTINE start, LPVOID parameter, bool suspended)
      : start_(start), parameter_(parameter), suspendCount_(suspended ? 1 : 0) {}

  static void Launch(const std::shared_ptr<Thread>& thread) {
    std::thread([thread] { thread->Run(); }).detach();
  }

  DWORD Resume() {
    std::lock_guard lock(mutex_);
    DWORD previous = suspendCount_;
    if (suspendCount_ > 0 && --suspendCount_ == 0) changed_.notify_all();
    return previous;
  }

  bool Wait(DWORD milliseconds) override {
    std::unique_lock lock(mutex_);
    return WaitFor(changed_, lock, milliseconds, [this] { return finished_; });
  }

  int Priority() const { return priority_; }

  void SetPriority(int priority) {
    std::lock_guard lock(mutex_);
    priority_ = priority;
    if (tid_ != 0) ApplyNice(tid_, priority);
  }

  static Thread* Current() { return current; }

 private:
  void Run() {
    current = this;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return suspendCount_ == 0; });
      tid_ = gettid();
      if (priority_ != THREAD_PRIORITY_NORMAL) ApplyNice(tid_, priority_);
    }
    start_(parameter_);
    std::lock_guard lock(mutex_);
    finished_ = true;
    changed_.notify_all();
  }

  static thread_local Thread* current;

  const LPTHREAD_START_ROUTINE start_;
  const LPVOID parameter_;
  std::mutex mutex_;
  std::condition_variable changed_;
  DWORD suspendCount_;
  bool finished_ = false;
  pid_t tid_ = 0;
  std::atomic<int> priority_{THREAD_PRIORITY_NORMAL};
};

thread_local Thread* Thread::current = nullptr;

// The thread a handle names: the pseudo handle is the calling thread, which
// may be one this layer did not create (then null with ok set).
std::shared_ptr<Thread> FindThread(HANDLE handle, bool& ok) {
  ok = true;
  if (handle != GetCurrentThread()) {
    auto thread = FindObject<Thread>(handle);
    ok = thread != nullptr;
    return thread;
  }
  return nullptr;
}

}  // namespace

}  // namespace w32::posix

namespace w32 {

using posix::Thread;

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId) {
  static std::atomic<DWORD> nextThreadId{1};
  if (start == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::shared_ptr<Thread> thread;
  // The system may refuse the thread (a process or memory limit).
  try {
    thread = std::make_shared<Thread>(start, parameter, (creationFlags & CREATE_SUSPENDED) != 0);
    Thread::Launch(thread);
  } catch (const std::system_error&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (threadId != nullptr) *threadId = nextThreadId++;
  return posix::InsertHandle(thread);
}

DWORD ResumeThread(HANDLE thread) {
  auto object = posix::FindObject<Thread>(thread);
  return object ? object->Resume() : static_cast<DWORD>(-1);
}

int GetThreadPriority(HANDLE thread) {
  bool ok = false;
  auto object = posix::FindThread(thread, ok);
  if (!ok) return THREAD_PRIORITY_ERROR_RETURN;
  if (object) return object->Priority();
  Thread* self = Thread::Current();
  return self ? self->Priority() : posix::foreignThreadPriority;
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
  if (posix::FindLevel(priority) == nullptr) return posix::Fail(ERROR_INVALID_PARAMETER);
  bool ok = false;
  auto object = posix::FindThread(thread, ok);
  if (!ok) return FALSE;
  if (object) {
    object->SetPriority(priority);
  } else if (Thread* self = Thread::Current()) {
    self->SetPriority(priority);
  } else {
    posix::foreignThreadPriority = priority;
    posix::ApplyNice(gettid(), priority);
  }
  return TRUE;
}

HANDLE GetCurrentThread() {
  return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-2));
}

void Sleep(DWORD milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace w32
