// Event occurrences: the plug-in creates one per session and type and raises
// it; the core queues it, keeps it for suspended handlers, or passes it to
// the session's dispatcher, as the type's mechanisms say.
#include "events.h"

#include <algorithm>
#include <chrono>

#include "event_dispatcher.h"
#include "jobs.h"
#include "objects.h"
#include "services.h"
#include "session_calls.h"

namespace core {

namespace {

constexpr ViUInt16 kHandlerMechanisms = VI_HNDLR | VI_SUSPEND_HNDLR;

ViUInt16 MechanismsOf(const Session& session, ViEventType type) {
  auto found = session.enabledMechanisms.find(type);
  return found == session.enabledMechanisms.end() ? 0 : found->second;
}

bool Matches(ViEventType wanted, const CoreEventRecord& occurrence) {
  return wanted == VI_ALL_ENABLED_EVENTS || occurrence.eventType == wanted;
}

std::size_t EraseMatching(EventList& events, ViEventType type) {
  return std::erase_if(events, [type](const auto& held) { return Matches(type, *held); });
}

// A full queue keeps what it has and loses the new occurrence.
bool Append(Session& session, EventList& events, std::unique_ptr<CoreEventRecord> occurrence) {
  if (events.size() >= session.maxQueueLength) {
    session.queueOverflowed = true;
    return false;
  }
  events.push_back(std::move(occurrence));
  return true;
}

// Hands the occurrence to every mechanism enabled for its type.
ViStatus DeliverLocked(Session& session, std::unique_ptr<CoreEventRecord> occurrence) {
  const ViUInt16 mechanisms = MechanismsOf(session, occurrence->eventType);
  ViStatus status = VI_SUCCESS;
  if ((mechanisms & VI_HNDLR) && session.dispatcher) {
    session.dispatcher->Post(std::make_unique<CoreEventRecord>(*occurrence));
  }
  if ((mechanisms & VI_SUSPEND_HNDLR) &&
      !Append(session, session.suspendedEvents, std::make_unique<CoreEventRecord>(*occurrence))) {
    status = VI_ERROR_QUEUE_OVERFLOW;
  }
  if (mechanisms & VI_QUEUE) {
    if (Append(session, session.eventQueue, std::move(occurrence))) {
      session.eventArrived.notify_all();
    } else {
      status = VI_ERROR_QUEUE_OVERFLOW;
    }
  }
  return status;
}

bool IsInstalled(Session& session, ViEventType type, const EventHandler& handler) {
  std::lock_guard guard(session.eventLock);
  const auto& installed = session.handlers[type];
  return std::any_of(installed.begin(), installed.end(), [&](const EventHandler& other) {
    return other.function == handler.function && other.userHandle == handler.userHandle;
  });
}

// The chain, if the type's handlers are enabled now; a suspension that came
// after the occurrence was posted keeps it for later.
std::vector<EventHandler> ChainFor(Session& session, std::unique_ptr<CoreEventRecord>& occurrence) {
  std::lock_guard guard(session.eventLock);
  const ViUInt16 mechanisms = MechanismsOf(session, occurrence->eventType);
  if (mechanisms & VI_SUSPEND_HNDLR) {
    Append(session, session.suspendedEvents, std::move(occurrence));
    return {};
  }
  if (!(mechanisms & VI_HNDLR)) return {};
  return session.handlers[occurrence->eventType];
}

// An exception thrown by a handler must not end the dispatcher thread, nor
// leave the C API through the failing operation.
ViStatus CallHandler(const EventHandler& handler, ViSession vi, ViEventType type, ViEvent event) {
  try {
    return handler.function(vi, type, event, handler.userHandle);
  } catch (...) {
    return VI_SUCCESS;
  }
}

}  // namespace

ViStatus EventCreate(CoreSessionRecord* record, ViEventType type, CoreEventRecord** first,
                     CoreEventRecord** second) {
  Session* session = SessionOfRecord(record);
  if (!session) return VI_ERROR_INV_OBJECT;
  if (!first) return VI_ERROR_USER_BUF;
  if (IsClosing(*session)) return VI_ERROR_NENABLED;
  {
    std::lock_guard guard(session->eventLock);
    if (!MechanismsOf(*session, type)) return VI_ERROR_NENABLED;
  }
  auto* occurrence = new CoreEventRecord{};
  occurrence->eventType = type;
  *first = occurrence;
  if (second) *second = nullptr;
  return VI_SUCCESS;
}

// Never runs a handler here: the raiser is the plug-in's monitor or the
// thread that completes a job.  A closing session gets nothing.
ViStatus EventRaise(CoreSessionRecord* record, CoreEventRecord* first, CoreEventRecord* second) {
  std::unique_ptr<CoreEventRecord> occurrence(first);
  delete second;
  Session* session = SessionOfRecord(record);
  if (!session) return VI_ERROR_INV_OBJECT;
  if (!occurrence) return VI_ERROR_INV_EVENT;
  if (occurrence->eventType == VI_EVENT_IO_COMPLETION) {
    occurrence = CompleteJob(*session, std::move(occurrence));
    if (!occurrence) return VI_SUCCESS;  // goes out when the start of its job returns
  }
  return DeliverRaised(*session, std::move(occurrence));
}

// A job starts only on the value 1, whichever mechanisms are on.
ViStatus EventIsEnabled(CoreSessionRecord* record, ViEventType type, ViUInt16* enabled) {
  Session* session = SessionOfRecord(record);
  if (!session) return VI_ERROR_INV_OBJECT;
  if (!enabled) return VI_ERROR_USER_BUF;
  std::lock_guard guard(session->eventLock);
  *enabled = MechanismsOf(*session, type) ? 1 : 0;
  return VI_SUCCESS;
}

ViStatus DeliverRaised(Session& session, std::unique_ptr<CoreEventRecord> occurrence) {
  if (IsClosing(session)) return VI_SUCCESS;
  std::lock_guard guard(session.eventLock);
  return DeliverLocked(session, std::move(occurrence));
}

bool IsSessionEvent(Session& session, ViEventType type) {
  if (type == VI_EVENT_EXCEPTION) return true;
  std::lock_guard guard(session.eventLock);
  return std::find(session.eventTypes.begin(), session.eventTypes.end(), type) !=
         session.eventTypes.end();
}

std::vector<ViEventType> AllEventTypes(Session& session, bool withException) {
  std::lock_guard guard(session.eventLock);
  std::vector<ViEventType> types = session.eventTypes;
  if (withException) types.push_back(VI_EVENT_EXCEPTION);
  return types;
}

ViUInt16 EnabledMechanisms(Session& session, ViEventType type) {
  std::lock_guard guard(session.eventLock);
  return MechanismsOf(session, type);
}

ViStatus EnableMechanism(Session& session, ViEventType type, ViUInt16 mechanism,
                         const std::function<ViStatus()>& enableInPlugIn) {
  std::lock_guard serial(session.enableLock);
  const ViUInt16 before = EnabledMechanisms(session, type);
  if (mechanism & VI_HNDLR) {
    std::lock_guard guard(session.eventLock);
    if (session.handlers[type].empty()) return VI_ERROR_HNDLR_NINSTALLED;
  }
  if (!before && type != VI_EVENT_EXCEPTION) {
    const ViStatus status = enableInPlugIn();
    if (status < VI_SUCCESS) return status;
  }
  ViUInt16 after = before;
  if (mechanism & kHandlerMechanisms) after &= ~kHandlerMechanisms;
  after |= mechanism;
  bool startDispatcher = false;
  {
    std::lock_guard guard(session.eventLock);
    startDispatcher = (after & VI_HNDLR) && !session.dispatcher;
  }
  // Started outside the lock; only enables, serialised here, start one.
  auto started =
      startDispatcher ? std::make_shared<EventDispatcher>(session.weak_from_this()) : nullptr;
  {
    std::lock_guard guard(session.eventLock);
    if (started) session.dispatcher = std::move(started);
    session.enabledMechanisms[type] = after;
    if (after & VI_HNDLR) {
      for (auto& kept : session.suspendedEvents) {
        if (kept->eventType == type) session.dispatcher->Post(std::move(kept));
      }
      std::erase(session.suspendedEvents, nullptr);
    }
  }
  return (before & mechanism) == mechanism ? VI_SUCCESS_EVENT_EN : VI_SUCCESS;
}

ViStatus DisableMechanisms(Session& session, ViEventType type, ViUInt16 mechanism,
                           const std::function<ViStatus()>& disableInPlugIn) {
  std::lock_guard serial(session.enableLock);
  const ViUInt16 before = EnabledMechanisms(session, type);
  if (!(before & mechanism)) return VI_SUCCESS_EVENT_DIS;
  const ViUInt16 after = before & ~mechanism;
  if (!after && type != VI_EVENT_EXCEPTION) {
    const ViStatus status = disableInPlugIn();
    if (status < VI_SUCCESS) return status;
  }
  {
    std::lock_guard guard(session.eventLock);
    session.enabledMechanisms[type] = after;
  }
  return VI_SUCCESS;
}

ViStatus InstallHandler(Session& session, ViEventType type, ViHndlr handler, ViAddr userHandle) {
  if (!handler) return VI_ERROR_INV_HNDLR_REF;
  std::lock_guard guard(session.eventLock);
  session.handlers[type].push_back({handler, userHandle});
  return VI_SUCCESS;
}

ViStatus UninstallHandler(Session& session, ViEventType type, ViHndlr handler, ViAddr userHandle) {
  std::lock_guard guard(session.eventLock);
  const std::size_t removed = std::erase_if(session.handlers[type], [&](const EventHandler& one) {
    return (handler == VI_ANY_HNDLR || one.function == handler) && one.userHandle == userHandle;
  });
  return removed ? VI_SUCCESS : VI_ERROR_INV_HNDLR_REF;
}

std::unique_ptr<CoreEventRecord> TakeQueuedEventLocked(Session& session, ViEventType type,
                                                       ViStatus& status) {
  auto& queue = session.eventQueue;
  auto matches = [type](const auto& queued) { return Matches(type, *queued); };
  auto found = std::find_if(queue.begin(), queue.end(), matches);
  if (found == queue.end()) return nullptr;
  std::unique_ptr<CoreEventRecord> taken = std::move(*found);
  queue.erase(found);
  if (std::exchange(session.queueOverflowed, false)) {
    status = VI_WARN_QUEUE_OVERFLOW;
  } else {
    status =
        std::any_of(queue.begin(), queue.end(), matches) ? VI_SUCCESS_QUEUE_NEMPTY : VI_SUCCESS;
  }
  return taken;
}

std::size_t DiscardEvents(Session& session, ViEventType type, ViUInt16 mechanism) {
  std::lock_guard guard(session.eventLock);
  std::size_t discarded = 0;
  if (mechanism & VI_QUEUE) discarded += EraseMatching(session.eventQueue, type);
  if (mechanism & VI_SUSPEND_HNDLR) discarded += EraseMatching(session.suspendedEvents, type);
  return discarded;
}

void DeliverToHandlers(Session& session, std::unique_ptr<CoreEventRecord> occurrence) {
  CallScope call(session);
  if (!call) return;
  const ViEventType type = occurrence->eventType;
  const std::vector<EventHandler> chain = ChainFor(session, occurrence);
  if (chain.empty()) return;
  auto event = std::make_shared<EventObject>();
  event->session = session.handle;
  event->record = std::move(occurrence);
  const ViEvent context = AddObject(event);
  for (auto handler = chain.rbegin(); handler != chain.rend(); ++handler) {
    if (!IsInstalled(session, type, *handler)) continue;
    if (CallHandler(*handler, session.handle, type, context) == VI_SUCCESS_NCHAIN) break;
  }
  RemoveObject(context);
}

void ReportException(Session& session, const char* operation, ViStatus status) {
  thread_local bool reporting = false;
  if (status >= VI_SUCCESS || reporting) return;
  if (!(EnabledMechanisms(session, VI_EVENT_EXCEPTION) & VI_HNDLR)) return;
  auto occurrence = std::make_unique<CoreEventRecord>();
  occurrence->eventType = VI_EVENT_EXCEPTION;
  occurrence->status = status;
  occurrence->operationName = operation;
  struct Reporting {
    Reporting() { reporting = true; }
    ~Reporting() { reporting = false; }
  } inside;
  DeliverToHandlers(session, std::move(occurrence));
}

void EndEvents(Session& session) {
  auto disable = session.operations ? session.operations->Get<Op::DisableEvent>() : nullptr;
  std::map<ViEventType, ViUInt16> enabled;
  std::shared_ptr<EventDispatcher> dispatcher;
  {
    std::lock_guard guard(session.eventLock);
    enabled = std::exchange(session.enabledMechanisms, {});
    dispatcher = std::move(session.dispatcher);
    session.eventQueue.clear();
    session.suspendedEvents.clear();
    session.handlers.clear();
  }
  for (const auto& [type, mechanisms] : enabled) {
    if (disable && mechanisms && type != VI_EVENT_EXCEPTION) {
      disable(&session.record, type, mechanisms);
    }
  }
  dispatcher.reset();
  for (const auto& event : EventsOf(session.handle)) RemoveObject(event->handle);
}

}  // namespace core
