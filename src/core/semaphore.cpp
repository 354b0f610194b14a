// Named cross-process locks with one holder.  A lock is an flock on a file in
// the runtime directory, which the kernel drops when the holding process dies,
// so a crashed holder never keeps it.  flock excludes open files, not threads,
// so a process-local flag admits one thread of this process at a time to the
// file lock; any thread may give the lock back.
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime_dir.h"
#include "services.h"

struct VcoreSemObject {
  std::string path;
  int fd = -1;  // -1 in a forked child until its first wait
  std::mutex mutex;
  std::condition_variable released;
  bool taken = false;  // a thread of this process holds, or is taking, the file lock
};

namespace core {

namespace {

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;  // none: wait without limit

constexpr ViUInt32 kInfinite = 0xFFFFFFFF;

// Objects live as long as the process; opening a name again gives the same
// object, which excludes threads of this process through its flag.
struct Registry {
  std::mutex mutex;
  std::vector<std::unique_ptr<VcoreSemObject>> objects;
};

Registry& TheRegistry();

// A forked child shares its parent's open lock files, so it would pass locks
// its parent holds and keep them held after the parent dies.  The child drops
// them and opens its own on first use; no thread of the child holds anything.
void LockAllForFork() {
  TheRegistry().mutex.lock();
  for (auto& object : TheRegistry().objects) object->mutex.lock();
}

void UnlockAllAfterFork() {
  for (auto& object : TheRegistry().objects) object->mutex.unlock();
  TheRegistry().mutex.unlock();
}

void ResetInChild() {
  for (auto& object : TheRegistry().objects) {
    if (object->fd >= 0) close(object->fd);
    object->fd = -1;
    object->taken = false;
  }
  UnlockAllAfterFork();
}

Registry& TheRegistry() {
  static Registry* registry = [] {
    pthread_atfork(LockAllForFork, UnlockAllAfterFork, ResetInChild);
    return new Registry;
  }();
  return *registry;
}

bool IsLive(VcoreSem sem) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  for (auto& object : registry.objects)
    if (object.get() == sem) return true;
  return false;
}

Deadline DeadlineAfter(ViUInt32 timeoutMs) {
  if (timeoutMs == kInfinite) return std::nullopt;
  return Clock::now() + std::chrono::milliseconds(timeoutMs);
}

bool TakeLocal(VcoreSemObject* sem, const Deadline& deadline) {
  std::unique_lock lock(sem->mutex);
  auto isFree = [sem] { return !sem->taken; };
  if (!deadline) {
    sem->released.wait(lock, isFree);
  } else if (!sem->released.wait_until(lock, *deadline, isFree)) {
    return false;
  }
  sem->taken = true;
  return true;
}

void ReleaseLocal(VcoreSemObject* sem) {
  {
    std::lock_guard lock(sem->mutex);
    sem->taken = false;
  }
  sem->released.notify_one();
}

// Called by the thread that took the flag, so no other thread of this
// process touches fd meanwhile.  A finite wait looks again every millisecond.
ViStatus TakeFile(VcoreSemObject* sem, const Deadline& deadline) {
  if (sem->fd < 0) sem->fd = OpenObjectFile(sem->path, O_RDWR | O_CREAT);
  if (sem->fd < 0) return VI_ERROR_SYSTEM_ERROR;
  if (!deadline) return LockObjectFile(sem->fd, LOCK_EX) == 0 ? VI_SUCCESS : VI_ERROR_SYSTEM_ERROR;
  while (LockObjectFile(sem->fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return VI_ERROR_SYSTEM_ERROR;
    if (Clock::now() >= *deadline) return VI_ERROR_TMO;
    Sleep(1);
  }
  return VI_SUCCESS;
}

}  // namespace

ViStatus SemCreate(const char* name, ViUInt16 /*flag*/, ViUInt32 /*count*/, VcoreSem* sem) {
  if (!sem) return VI_ERROR_INV_PARAMETER;
  std::string path;
  const ViStatus status = RuntimeObjectPath(name, ".lock", &path);
  if (status < VI_SUCCESS) return status;
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  for (auto& object : registry.objects) {
    if (object->path == path) {
      *sem = object.get();
      return VI_SUCCESS;
    }
  }
  auto object = std::make_unique<VcoreSemObject>();
  object->path = path;
  object->fd = OpenObjectFile(path, O_RDWR | O_CREAT);
  if (object->fd < 0) return VI_ERROR_SYSTEM_ERROR;
  *sem = object.get();
  registry.objects.push_back(std::move(object));
  return VI_SUCCESS;
}

ViStatus SemWait(VcoreSem sem, ViUInt32 timeoutMs, ViUInt16* held) {
  if (!held) return VI_ERROR_INV_PARAMETER;
  if (!IsLive(sem)) return VI_ERROR_INV_OBJECT;
  *held = 0;
  const Deadline deadline = DeadlineAfter(timeoutMs);
  if (!TakeLocal(sem, deadline)) return VI_ERROR_TMO;
  const ViStatus status = TakeFile(sem, deadline);
  if (status < VI_SUCCESS) {
    ReleaseLocal(sem);
    return status;
  }
  *held = 1;
  return VI_SUCCESS;
}

ViStatus SemRelease(VcoreSem sem, ViUInt16* held) {
  if (!held) return VI_ERROR_INV_PARAMETER;
  if (!IsLive(sem)) return VI_ERROR_INV_OBJECT;
  if (*held) {
    LockObjectFile(sem->fd, LOCK_UN);
    ReleaseLocal(sem);
    *held = 0;
  }
  return VI_SUCCESS;
}

}  // namespace core
