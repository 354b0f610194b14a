// Event occurrences: the plug-in creates one per session and type and raises
// it; the core queues it for the session when its queue mechanism is on.
#include "events.h"

#include <algorithm>
#include <chrono>

#include "objects.h"
#include "services.h"

namespace core {

namespace {

ViUInt16 MechanismsOf(Session& session, ViEventType type) {
  auto found = session.enabledMechanisms.find(type);
  return found == session.enabledMechanisms.end() ? 0 : found->second;
}

}  // namespace

ViStatus EventCreate(CoreSessionRecord* record, ViEventType type, CoreEventRecord** first,
                     CoreEventRecord** second) {
  Session* session = SessionOfRecord(record);
  if (!session) return VI_ERROR_INV_OBJECT;
  if (!first) return VI_ERROR_USER_BUF;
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

ViStatus EventRaise(CoreSessionRecord* record, CoreEventRecord* first, CoreEventRecord* second) {
  std::unique_ptr<CoreEventRecord> occurrence(first);
  delete second;
  Session* session = SessionOfRecord(record);
  if (!session) return VI_ERROR_INV_OBJECT;
  if (!occurrence) return VI_ERROR_INV_EVENT;
  std::lock_guard guard(session->eventLock);
  if (!(MechanismsOf(*session, occurrence->eventType) & VI_QUEUE)) return VI_SUCCESS;
  if (session->eventQueue.size() >= session->maxQueueLength) return VI_ERROR_QUEUE_OVERFLOW;
  session->eventQueue.push_back(std::move(occurrence));
  session->eventArrived.notify_all();
  return VI_SUCCESS;
}

ViStatus EventIsEnabled(CoreSessionRecord* record, ViEventType type, ViUInt16* enabled) {
  Session* session = SessionOfRecord(record);
  if (!session) return VI_ERROR_INV_OBJECT;
  if (!enabled) return VI_ERROR_USER_BUF;
  std::lock_guard guard(session->eventLock);
  *enabled = MechanismsOf(*session, type);
  return VI_SUCCESS;
}

bool IsDeclaredEvent(Session& session, ViEventType type) {
  std::lock_guard guard(session.eventLock);
  for (ViEventType declared : session.eventTypes) {
    if (declared == type) return true;
  }
  return false;
}

void SetMechanisms(Session& session, ViEventType type, ViUInt16 mechanisms) {
  std::lock_guard guard(session.eventLock);
  session.enabledMechanisms[type] = mechanisms;
}

ViUInt16 EnabledMechanisms(Session& session, ViEventType type) {
  std::lock_guard guard(session.eventLock);
  return MechanismsOf(session, type);
}

std::unique_ptr<CoreEventRecord> TakeQueuedEvent(Session& session, ViEventType type,
                                                 std::chrono::milliseconds wait) {
  std::unique_lock guard(session.eventLock);
  auto matches = [type](const std::unique_ptr<CoreEventRecord>& queued) {
    return type == VI_ALL_ENABLED_EVENTS || queued->eventType == type;
  };
  auto found = session.eventQueue.end();
  session.eventArrived.wait_for(guard, wait, [&] {
    found = std::find_if(session.eventQueue.begin(), session.eventQueue.end(), matches);
    return found != session.eventQueue.end();
  });
  if (found == session.eventQueue.end()) return nullptr;
  std::unique_ptr<CoreEventRecord> taken = std::move(*found);
  session.eventQueue.erase(found);
  return taken;
}

std::size_t DiscardEvents(Session& session, ViEventType type) {
  std::lock_guard guard(session.eventLock);
  return std::erase_if(session.eventQueue, [type](const std::unique_ptr<CoreEventRecord>& queued) {
    return type == VI_ALL_ENABLED_EVENTS || queued->eventType == type;
  });
}

}  // namespace core
