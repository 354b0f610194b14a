// The core's side of events: which mechanisms a session has enabled per
// type, its handlers, its queue of raised occurrences and those kept while
// its handlers are suspended, and the delivery of occurrences to handlers.
#ifndef TESSEL_CORE_EVENTS_H
#define TESSEL_CORE_EVENTS_H

#include <chrono>
#include <functional>
#include <memory>

#include "objects.h"

namespace core {

// True when the session has `type`: declared by the plug-in, or
// VI_EVENT_EXCEPTION, which every session has.
bool IsSessionEvent(Session& session, ViEventType type);

// The types VI_ALL_ENABLED_EVENTS stands for: with `withException` the
// exception too, which has no queue.
std::vector<ViEventType> AllEventTypes(Session& session, bool withException);

ViUInt16 EnabledMechanisms(Session& session, ViEventType type);

// Turns `mechanism` on for one type, calling `enableInPlugIn` when the type
// had no mechanism yet (never for exceptions, which are the core's own); a handler mechanism
// replaces the other one, and switching from suspended handlers to handlers delivers what was kept.
ViStatus EnableMechanism(Session& session, ViEventType type, ViUInt16 mechanism,
                         const std::function<ViStatus()>& enableInPlugIn);
// Turns the mechanisms of the mask off for one type, calling
// `disableInPlugIn` when none is left.
ViStatus DisableMechanisms(Session& session, ViEventType type, ViUInt16 mechanism,
                           const std::function<ViStatus()>& disableInPlugIn);

ViStatus InstallHandler(Session& session, ViEventType type, ViHndlr handler, ViAddr userHandle);
// Every handler that matches `handler` (any with VI_ANY_HNDLR) and `userHandle`.
ViStatus UninstallHandler(Session& session, ViEventType type, ViHndlr handler, ViAddr userHandle);

// The oldest queued occurrence of `type` (any type for
// VI_ALL_ENABLED_EVENTS), if there is one, and the status of the wait that
// takes it: a lost occurrence since the last such wait, or more left.
std::unique_ptr<CoreEventRecord> TakeQueuedEventLocked(Session& session, ViEventType type,
                                                       ViStatus& status);

// Drops the occurrences of `type` (every type for VI_ALL_ENABLED_EVENTS)
// held for the mechanisms of the mask and tells how many there were.
std::size_t DiscardEvents(Session& session, ViEventType type, ViUInt16 mechanism);

// Hands a raised occurrence to the mechanisms enabled for its type; a
// closing session gets nothing.
ViStatus DeliverRaised(Session& session, std::unique_ptr<CoreEventRecord> occurrence);

// Runs the handlers of the occurrence's type on this thread, newest first,
// inside a call on the session, with an event object the core closes after
// the chain; occurrences of suspended handlers are kept instead.
void DeliverToHandlers(Session& session, std::unique_ptr<CoreEventRecord> occurrence);

// Tells the exception handlers of the session that `operation` (a name with
// static storage) failed with `status`, before the operation returns.  A
// failure inside an exception handler is not reported again.
void ReportException(Session& session, const char* operation, ViStatus status);

// Part of a close, once the calls on the session have left: withdraws the
// session's enables from the plug-in, stops its dispatcher and drops what
// it held, and closes its event objects.
void EndEvents(Session& session);

}  // namespace core

#endif  // TESSEL_CORE_EVENTS_H
