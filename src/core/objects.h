// The objects behind the handles the API gives out: resource-manager and
// instrument sessions, find lists and event occurrences.
#ifndef TESSEL_CORE_OBJECTS_H
#define TESSEL_CORE_OBJECTS_H

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "op_tables.h"
#include "plugin_abi.h"

namespace core {

class EventDispatcher;

struct Object {
  enum class Kind { ResourceManager, Session, FindList, Event };
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;

  const Kind kind;
  ViObject handle = 0;
};

// One session's locks on its resource (resource_lock.h): the lock file and
// the file that tells others a lock is held, as it holds them open, how
// often it took each kind of lock, and its shared key.
struct LockHold {
  std::mutex mutex;
  int fd = -1;
  int heldFd = -1;
  std::uint32_t* holders = nullptr;  // the count heldFd is counted in
  std::atomic<int> probeFd = -1;     // the process's descriptor for access checks, once known
  std::atomic<std::uint32_t*> probeHolders = nullptr;  // the count of holders it has mapped
  ViUInt32 exclusive = 0;
  ViUInt32 shared = 0;
  std::string key;
};

// The formatted-I/O buffers of a session (formatted_io.h): bytes read from
// the device that no conversion has taken yet, and bytes formatted that have
// not been sent yet.
struct FormattedBuffers {
  std::mutex mutex;  // over the bytes; the sizes and modes are read without it
  std::string input;
  std::size_t inputPos = 0;
  bool inputEnded = false;               // the bytes in `input` end a message
  ViStatus inputEndStatus = VI_SUCCESS;  // how the read that ended it ended
  std::string output;
  std::atomic<ViUInt32> readSize = 4096;
  std::atomic<ViUInt32> writeSize = 4096;
  std::atomic<ViUInt16> readMode = VI_FLUSH_DISABLE;
  std::atomic<ViUInt16> writeMode = VI_FLUSH_WHEN_FULL;
};

constexpr ViUInt32 kSessionMagic = 0x54534553;  // marks records the core made

// A handler the application installed, with the value it is called with.
struct EventHandler {
  ViHndlr function;
  ViAddr userHandle;
};

using EventList = std::list<std::unique_ptr<CoreEventRecord>>;

// An asynchronous job from its start until its completion is raised.
struct PendingJob {
  ViJobId id;
  const char* operation;  // the call that started it, named in its completion
  // Until the start has handed the id to its caller, a completion raised
  // meanwhile waits here, so that whoever receives it knows the id.
  bool starting = true;
  std::unique_ptr<CoreEventRecord> heldCompletion;
};

struct Session : Object, std::enable_shared_from_this<Session> {
  explicit Session(Kind k) : Object(k) {
    record.magic = kSessionMagic;
    record.coreObject = this;
  }

  CoreSessionRecord record{};
  ViSession resourceManager = 0;  // for an instrument session: the session that opened it
  std::string resourceName;
  const OpTable* operations = nullptr;  // bound by the plug-in
  ViAddr userData = nullptr;
  std::atomic<ViUInt32> maxQueueLength = 50;  // set by the application, read by raisers
  std::atomic<bool> fileAppend = false;       // VI_ATTR_FILE_APPEND_EN
  LockHold lockHold;
  FormattedBuffers formatted;

  std::recursive_mutex accessGuard;

  // The calls in flight on the session, one entry per call by its thread,
  // and where the session is in its life (session_calls.h).
  enum class CallState { Opening, Open, Closing };
  std::mutex callLock;
  std::condition_variable callLeft;
  CallState callState = CallState::Opening;
  std::vector<std::thread::id> callers;
  std::function<void()> pendingDestroy;  // a close that waits for its own thread's calls

  // Events (events.h): the types the plug-in declared, the mechanisms
  // enabled per type, the handlers, the queue of occurrences raised for
  // VI_QUEUE and those kept while handlers are suspended, the asynchronous
  // jobs started and not yet completed, and the thread that runs handlers.
  std::mutex eventLock;
  std::condition_variable eventArrived;
  std::vector<ViEventType> eventTypes;
  std::map<ViEventType, ViUInt16> enabledMechanisms;
  std::map<ViEventType, std::vector<EventHandler>> handlers;
  // Lists: an empty one allocates nothing, and a wait takes from the middle.
  EventList eventQueue;
  EventList suspendedEvents;
  bool queueOverflowed = false;  // an occurrence was lost since the last wait
  std::vector<PendingJob> pendingJobs;
  std::shared_ptr<EventDispatcher> dispatcher;  // from the first handler enable

  std::mutex enableLock;  // one enable or disable of the session at a time
  std::mutex jobLock;     // one termination of the plug-in's calls at a time
};

struct FindList : Object {
  FindList() : Object(Kind::FindList) {}
  ViSession resourceManager = 0;
  std::vector<std::string> names;
  std::size_t next = 0;
};

struct EventObject : Object {
  EventObject() : Object(Kind::Event) {}
  ViSession session = 0;
  std::unique_ptr<CoreEventRecord> record;
};

// Registers `object` under a new handle and returns the handle.
ViObject AddObject(std::shared_ptr<Object> object);

// The object behind `handle`, or null.  The reference keeps it alive while
// an operation uses it, even if another thread closes the handle meanwhile.
std::shared_ptr<Object> FindObject(ViObject handle);

// Removes `handle`; the object goes when its last user lets it go.
std::shared_ptr<Object> RemoveObject(ViObject handle);

// Every object whose resource manager is `rm` (sessions and find lists).
std::vector<std::shared_ptr<Object>> ObjectsOf(ViSession rm);

// Every event object of the session `vi`.
std::vector<std::shared_ptr<Object>> EventsOf(ViSession vi);

std::shared_ptr<Session> FindSession(ViSession vi);
// The record of an open session, or null for an unknown or closed handle.
CoreSessionRecord* FindSessionRecord(ViSession vi);
// The session behind a record the core handed to a plug-in, or null.
Session* SessionOfRecord(CoreSessionRecord* record);
std::shared_ptr<Session> FindResourceManager(ViSession vi);
std::shared_ptr<Session> FindInstrument(ViSession vi);

// Closing (api_resource_manager.cpp): an instrument session through its
// plug-in, or a resource manager with everything opened through it.
ViStatus CloseSession(const std::shared_ptr<Session>& session);
ViStatus CloseResourceManager(const std::shared_ptr<Session>& rm);

}  // namespace core

#endif  // TESSEL_CORE_OBJECTS_H
