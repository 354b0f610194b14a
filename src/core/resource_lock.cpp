#include "resource_lock.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "runtime_dir.h"
#include "services.h"
#include "session_calls.h"

namespace core {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kKeyLength = 256;  // with the NUL, as VI_FIND_BUFLEN
constexpr ViUInt32 kGuardWaitMs = 1000;  // the longest wait for the guard at one time
// What the file says while an exclusive lock holds it: no key contains it.
constexpr char kExclusiveMark[] = "\x01";

// The name shared by every process for the resource of `session`.
std::string ResourceId(const Session& session) {
  return "resource " + std::to_string(session.record.interfaceType) + "." +
         std::to_string(session.record.interfaceNumber);
}

// The semaphore that orders takings and probes of one resource's lock.  It
// is held for a few system calls at a time; a wait for it is bounded all the
// same, as its holder may be a stopped process.
class ProbeGuard {
 public:
  ProbeGuard(const Session& session, ViUInt32 timeoutMs) {
    if (SemCreate((ResourceId(session) + " guard").c_str(), 0, 1, &sem_) >= VI_SUCCESS) {
      SemWait(sem_, timeoutMs, &held_);
    }
  }
  ~ProbeGuard() {
    if (held_) SemRelease(sem_, &held_);
  }
  ProbeGuard(const ProbeGuard&) = delete;
  ProbeGuard& operator=(const ProbeGuard&) = delete;
  explicit operator bool() const { return held_ != 0; }

 private:
  VcoreSem sem_ = nullptr;
  ViUInt16 held_ = 0;
};

// The holds that have their lock file open.  A forked child shares the open
// files of its parent, and with them the parent's locks, which would outlive
// a parent that dies; the child gives up its copies.
struct OpenHolds {
  std::mutex mutex;
  std::set<LockHold*> holds;
};

OpenHolds& TheOpenHolds() {
  static OpenHolds* open = [] {
    pthread_atfork([] { TheOpenHolds().mutex.lock(); }, [] { TheOpenHolds().mutex.unlock(); },
                   [] {
                     // The child has one thread: no one else uses the holds.
                     for (LockHold* hold : TheOpenHolds().holds) {
                       close(hold->fd);
                       if (hold->heldFd >= 0) close(hold->heldFd);
                       hold->fd = -1;
                       hold->heldFd = -1;
                       hold->exclusive = 0;
                       hold->shared = 0;
                     }
                     TheOpenHolds().holds.clear();
                     TheOpenHolds().mutex.unlock();
                   });
    return new OpenHolds;
  }();
  return *open;
}

void NoteOpen(LockHold& hold) {
  std::lock_guard guard(TheOpenHolds().mutex);
  TheOpenHolds().holds.insert(&hold);
}

void NoteClosed(LockHold& hold) {
  std::lock_guard guard(TheOpenHolds().mutex);
  TheOpenHolds().holds.erase(&hold);
}

int OpenFile(const Session& session, const char* suffix) {
  std::string path;
  if (RuntimeObjectPath(ResourceId(session).c_str(), suffix, &path) < VI_SUCCESS) return -1;
  return OpenObjectFile(path, O_RDWR | O_CREAT);
}

int OpenLockFile(const Session& session) {
  return OpenFile(session, ".rsrclock");
}

// The file every lock holder holds shared while it has a lock.
constexpr char kHeldSuffix[] = ".rsrcheld";

// The first word of the held file counts the sessions, of every process,
// that hold it: while it is 0 no one holds a lock and an access check needs
// no system call.  A holder counts itself in before it takes the file and
// out after it let go of it, so a check that reads 0 comes before any lock
// taken since.  A holder that dies leaves the count above 0; the checks then
// try the file, as they would without the count.
std::uint32_t* MapHolderCount(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return nullptr;
  // Growing the file keeps a count another process has written.
  if (info.st_size < static_cast<off_t>(sizeof(std::uint32_t)) &&
      ftruncate(fd, sizeof(std::uint32_t)) != 0) {
    return nullptr;
  }
  void* map = mmap(nullptr, sizeof(std::uint32_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return map == MAP_FAILED ? nullptr : static_cast<std::uint32_t*>(map);
}

void CountHolder(std::uint32_t* count, bool in) {
  std::atomic_ref<std::uint32_t> holders(*count);
  if (in)
    holders.fetch_add(1);
  else
    holders.fetch_sub(1);
}

// This process's descriptor for trying the held file and its mapped count
// of holders, one per resource for the process's life: the tries hold the
// descriptor for two system calls at a time, and threads (or a forked child)
// trying it together all see the same answer.
struct HeldProbe {
  int fd = -1;
  std::uint32_t* holders = nullptr;
};

HeldProbe ProbeOf(const Session& session) {
  static std::mutex mutex;
  static auto* probes = new std::map<std::string, HeldProbe>;
  const std::string id = ResourceId(session);
  std::lock_guard guard(mutex);
  auto found = probes->find(id);
  if (found != probes->end()) return found->second;
  HeldProbe probe;
  probe.fd = OpenFile(session, kHeldSuffix);
  if (probe.fd < 0) return probe;
  probe.holders = MapHolderCount(probe.fd);
  probes->emplace(id, probe);
  return probe;
}

bool TryLock(int fd, int operation) {
  return LockObjectFile(fd, operation | LOCK_NB) == 0;
}

void WriteKey(int fd, const std::string& key) {
  if (ftruncate(fd, 0) == 0) {
    [[maybe_unused]] const ssize_t written = pwrite(fd, key.data(), key.size(), 0);
  }
}

std::string ReadKey(int fd) {
  char text[kKeyLength] = {};
  const ssize_t got = pread(fd, text, sizeof text - 1, 0);
  return got > 0 ? std::string(text, static_cast<std::size_t>(got)) : std::string();
}

// A key no other session of any process has made: this process's id and a
// count of the keys it made.
std::string NewKey() {
  static std::atomic<unsigned> made{0};
  char key[64];
  std::snprintf(key, sizeof key, "tessel-%u-%u", static_cast<unsigned>(getpid()), ++made);
  return key;
}

// Lets go of the held file first, so that no one is kept out by a session
// that no longer holds a lock.
void Close(LockHold& hold) {
  if (hold.heldFd >= 0) {
    close(hold.heldFd);
    CountHolder(hold.holders, false);
  }
  hold.heldFd = -1;
  if (hold.fd >= 0) {
    NoteClosed(hold);
    close(hold.fd);
  }
  hold.fd = -1;
  hold.key.clear();
}

// One attempt at an exclusive lock; the guard is held.
bool TakeExclusive(const Session& session, LockHold& hold) {
  const bool opened = hold.fd < 0;
  if (opened) hold.fd = OpenLockFile(session);
  if (hold.fd < 0) return false;
  bool taken;
  if (hold.shared > 0) {
    // flock changes a lock by dropping it first; the guard keeps everyone
    // else away meanwhile, so the shared lock can be taken back if need be.
    LockObjectFile(hold.fd, LOCK_UN);
    taken = TryLock(hold.fd, LOCK_EX);
    if (!taken) TryLock(hold.fd, LOCK_SH);
  } else {
    taken = TryLock(hold.fd, LOCK_EX);
  }
  if (taken) {
    WriteKey(hold.fd, kExclusiveMark);
    if (opened) NoteOpen(hold);
  } else if (opened) {
    close(hold.fd);
    hold.fd = -1;
  }
  return taken;
}

// One attempt at a shared lock with `key`; the guard is held.
bool TakeShared(const Session& session, LockHold& hold, const std::string& key) {
  if (hold.exclusive > 0) return true;  // the key goes to the file when the exclusive lock goes
  const int fd = OpenLockFile(session);
  if (fd < 0) return false;
  bool taken = false;
  if (TryLock(fd, LOCK_EX)) {
    WriteKey(fd, key);
    taken = TryLock(fd, LOCK_SH);
  } else {
    taken = ReadKey(fd) == key && TryLock(fd, LOCK_SH);
  }
  if (!taken) {
    close(fd);
    return false;
  }
  hold.fd = fd;
  NoteOpen(hold);
  return true;
}

// Holds the held file shared, once the session has its first lock, and is
// counted among its holders.  An access check holds it exclusively for two
// system calls only.  A holder the others' checks could not count takes no
// lock.
bool MarkHeld(const Session& session, LockHold& hold) {
  if (hold.heldFd >= 0) return true;
  std::uint32_t* holders = ProbeOf(session).holders;
  if (!holders) return false;
  const int fd = OpenFile(session, kHeldSuffix);
  if (fd < 0) return false;
  CountHolder(holders, true);
  if (!TryLock(fd, LOCK_SH)) {
    close(fd);
    CountHolder(holders, false);
    return false;
  }
  hold.heldFd = fd;
  hold.holders = holders;
  return true;
}

// One attempt at the lock, with the guard and the hold's mutex held.
bool Take(const Session& session, LockHold& hold, bool exclusive, const std::string& key) {
  const bool hadLock = hold.exclusive > 0 || hold.shared > 0;
  if (!(exclusive ? TakeExclusive(session, hold) : TakeShared(session, hold, key))) return false;
  if (MarkHeld(session, hold)) return true;
  if (!hadLock) Close(hold);
  return false;
}

// The answer for a lock of a kind the session holds already.
std::optional<ViStatus> Nested(LockHold& hold, bool exclusive, const char* requestedKey,
                               char* accessKey) {
  if (exclusive && hold.exclusive > 0) {
    ++hold.exclusive;
    return VI_SUCCESS_NESTED_EXCLUSIVE;
  }
  if (exclusive || hold.shared == 0) return std::nullopt;
  if (requestedKey && *requestedKey && hold.key != requestedKey) return VI_ERROR_INV_ACCESS_KEY;
  ++hold.shared;
  std::snprintf(accessKey, kKeyLength, "%s", hold.key.c_str());
  return VI_SUCCESS_NESTED_SHARED;
}

ViStatus CheckKeys(const char* requestedKey, char* accessKey, ViAccessMode type) {
  if (type != VI_EXCLUSIVE_LOCK && type != VI_SHARED_LOCK) return VI_ERROR_INV_LOCK_TYPE;
  if (type == VI_SHARED_LOCK && !accessKey) return VI_ERROR_INV_ACCESS_KEY;
  // A key without its NUL within the longest key's length is refused
  // before anything looks further into it.
  if (requestedKey && (strnlen(requestedKey, kKeyLength) == kKeyLength ||
                       std::strchr(requestedKey, kExclusiveMark[0]))) {
    return VI_ERROR_INV_ACCESS_KEY;
  }
  return VI_SUCCESS;
}

}  // namespace

// Each attempt runs under the guard; between attempts the wait looks at the
// clock and at a close of the session, which ends it.
ViStatus LockResource(Session& session, ViAccessMode type, ViUInt32 timeoutMs,
                      const char* requestedKey, char* accessKey) {
  const ViStatus valid = CheckKeys(requestedKey, accessKey, type);
  if (valid < VI_SUCCESS) return valid;
  LockHold& hold = session.lockHold;
  const bool exclusive = type == VI_EXCLUSIVE_LOCK;
  const bool givenKey = requestedKey && *requestedKey;
  const std::string key = exclusive ? std::string() : givenKey ? requestedKey : NewKey();
  const bool forever = timeoutMs == VI_TMO_INFINITE;
  const auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : timeoutMs);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    const ViUInt32 guardWait = static_cast<ViUInt32>(
        forever ? kGuardWaitMs : std::clamp<long long>(left.count(), 0, kGuardWaitMs));
    {
      ProbeGuard probe(session, guardWait);
      std::lock_guard guard(hold.mutex);
      if (auto nested = Nested(hold, exclusive, requestedKey, accessKey)) return *nested;
      if (probe && Take(session, hold, exclusive, key)) {
        if (exclusive) {
          hold.exclusive = 1;
        } else {
          hold.shared = 1;
          hold.key = key;
          std::snprintf(accessKey, kKeyLength, "%s", key.c_str());
        }
        return VI_SUCCESS;
      }
    }
    if (!forever && Clock::now() >= deadline) return VI_ERROR_RSRC_LOCKED;
    if (IsClosing(session)) return VI_ERROR_ABORT;
    Sleep(1);
  }
}

ViStatus UnlockResource(Session& session) {
  LockHold& hold = session.lockHold;
  ProbeGuard probe(session, kGuardWaitMs);  // before the mutex, as a taking takes them
  std::lock_guard guard(hold.mutex);
  if (hold.exclusive > 0) {
    if (--hold.exclusive > 0) return VI_SUCCESS_NESTED_EXCLUSIVE;
    if (hold.shared == 0) {
      Close(hold);
      return VI_SUCCESS;
    }
    WriteKey(hold.fd, hold.key);
    LockObjectFile(hold.fd, LOCK_SH);
    return VI_SUCCESS_NESTED_SHARED;
  }
  if (hold.shared == 0) return VI_ERROR_SESN_NLOCKED;
  if (--hold.shared > 0) return VI_SUCCESS_NESTED_SHARED;
  Close(hold);
  return VI_SUCCESS;
}

void ReleaseLocks(Session& session) {
  LockHold& hold = session.lockHold;
  std::lock_guard guard(hold.mutex);
  hold.exclusive = 0;
  hold.shared = 0;
  Close(hold);
}

ViAccessMode LockState(Session& session) {
  LockHold& hold = session.lockHold;
  {
    std::lock_guard guard(hold.mutex);
    if (hold.exclusive > 0) return VI_EXCLUSIVE_LOCK;
    if (hold.shared > 0) return VI_SHARED_LOCK;
  }
  ProbeGuard probe(session, kGuardWaitMs);
  const int fd = OpenLockFile(session);
  if (fd < 0) return VI_NO_LOCK;
  ViAccessMode state = VI_NO_LOCK;
  if (TryLock(fd, LOCK_EX)) {
    LockObjectFile(fd, LOCK_UN);
  } else {
    state = ReadKey(fd) == kExclusiveMark ? VI_EXCLUSIVE_LOCK : VI_SHARED_LOCK;
  }
  close(fd);
  return state;
}

ViStatus CheckAccess(Session& session) {
  if (session.kind != Object::Kind::Session) return VI_SUCCESS;
  {
    std::lock_guard guard(session.lockHold.mutex);
    if (session.lockHold.exclusive > 0 || session.lockHold.shared > 0) return VI_SUCCESS;
  }
  LockHold& hold = session.lockHold;
  int fd = hold.probeFd;
  if (fd < 0) {
    const HeldProbe probe = ProbeOf(session);
    hold.probeHolders = probe.holders;
    fd = hold.probeFd = probe.fd;
  }
  if (fd < 0) return VI_SUCCESS;  // without a runtime directory no one can hold a lock
  std::uint32_t* holders = hold.probeHolders;
  if (holders && std::atomic_ref<std::uint32_t>(*holders).load() == 0) return VI_SUCCESS;
  if (!TryLock(fd, LOCK_EX)) return VI_ERROR_RSRC_LOCKED;
  LockObjectFile(fd, LOCK_UN);
  return VI_SUCCESS;
}

}  // namespace core
