// The core's side of events: which mechanisms a session has enabled per
// type, and its queue of raised occurrences.
#ifndef TESSEL_CORE_EVENTS_H
#define TESSEL_CORE_EVENTS_H

#include <chrono>
#include <memory>

#include "objects.h"

namespace core {

// True when the plug-in declared `type` for the session.
bool IsDeclaredEvent(Session& session, ViEventType type);

void SetMechanisms(Session& session, ViEventType type, ViUInt16 mechanisms);
ViUInt16 EnabledMechanisms(Session& session, ViEventType type);

// The oldest queued occurrence of `type` (any type for
// VI_ALL_ENABLED_EVENTS), waiting up to `wait` for one to arrive.
std::unique_ptr<CoreEventRecord> TakeQueuedEvent(Session& session, ViEventType type,
                                                 std::chrono::milliseconds wait);

// Drops the queued occurrences of `type` (every type for
// VI_ALL_ENABLED_EVENTS) and tells how many there were.
std::size_t DiscardEvents(Session& session, ViEventType type);

}  // namespace core

#endif  // TESSEL_CORE_EVENTS_H
