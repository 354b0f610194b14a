// The session operations of the C API, routed to the operation table the
// plug-in bound to the session.  Event queues, handlers and job ids stay
// with the core.
#include <algorithm>
#include <chrono>

#include "api_guard.h"
#include "events.h"
#include "jobs.h"
#include "objects.h"
#include "services.h"
#include "session_calls.h"
#include "session_route.h"

using namespace core;

namespace {

// A mask of mechanisms, as viDisableEvent and viDiscardEvents take.
bool IsMechanismMask(ViUInt16 mechanism) {
  return (mechanism & VI_ALL_MECH) != 0 && (mechanism & ~VI_ALL_MECH) == 0;
}

// Exceptions have handlers only.
bool IsMechanism(ViEventType type, ViUInt16 mechanism) {
  if (type == VI_EVENT_EXCEPTION) return mechanism == VI_HNDLR;
  return mechanism == VI_QUEUE || mechanism == VI_HNDLR || mechanism == VI_SUSPEND_HNDLR ||
         mechanism == (VI_QUEUE | VI_HNDLR) || mechanism == (VI_QUEUE | VI_SUSPEND_HNDLR);
}

// The instrument session behind `vi` for an event operation, or the status
// that refuses it.
std::shared_ptr<Session> EventSession(ViSession vi, ViEventType type, bool allowAll,
                                      ViStatus& refusal) {
  auto session = FindInstrument(vi);
  refusal = VI_SUCCESS;
  if (!session) {
    refusal = FindSession(vi) ? VI_ERROR_NSUP_OPER : VI_ERROR_INV_OBJECT;
  } else if (!(allowAll && type == VI_ALL_ENABLED_EVENTS) && !IsSessionEvent(*session, type)) {
    refusal = VI_ERROR_INV_EVENT;
  }
  return refusal == VI_SUCCESS ? session : nullptr;
}

// The types an operation on `type` covers: one type, or all of them.
std::vector<ViEventType> CoveredTypes(Session& session, ViEventType type, bool withException) {
  if (type != VI_ALL_ENABLED_EVENTS) return {type};
  return AllEventTypes(session, withException);
}

// One step of the wait of viWaitOnEvent: the next matching occurrence, or
// null after sleeping until an occurrence arrives, a close wakes it, or
// `deadline`.  A pending job needs nothing from the waiter: the plug-in
// completes it as its data comes.
std::unique_ptr<CoreEventRecord> WaitStep(Session& session, ViEventType type, bool forever,
                                          std::chrono::steady_clock::time_point deadline,
                                          ViStatus& status) {
  std::unique_lock guard(session.eventLock);
  if (auto occurrence = TakeQueuedEventLocked(session, type, status)) return occurrence;
  // A close wakes this wait once, after raising the flag.
  if (CallsCancelled(session)) return nullptr;
  if (forever) {
    session.eventArrived.wait(guard);
  } else {
    session.eventArrived.wait_until(guard, deadline);
  }
  return TakeQueuedEventLocked(session, type, status);
}

// The plug-in takes the id from a location of the core's: the caller's gets
// it only when the job has started.  A job that fails at once raises its
// completion before the start returns.
ViStatus StartJob(ViSession vi, ViPJobId jobId, const char* operation,
                  const std::function<ViStatus(ViPJobId)>& start) {
  auto session = FindSession(vi);
  if (!session) return VI_ERROR_INV_OBJECT;
  ViJobId location = BeginJob(*session, operation);
  const ViJobId id = location;
  const ViStatus status = start(&location);
  EndStart(*session, id, status, jobId);
  return status;
}

}  // namespace

extern "C" {

ViStatus viWrite(ViSession vi, ViConstBuf buf, ViUInt32 cnt, ViPUInt32 retCnt) {
  return ApiCall("viWrite", vi, [&]() -> ViStatus {
    ViUInt32 ignored = 0;
    if (retCnt) *retCnt = 0;
    return RouteLocked<Op::Write>(vi, buf, cnt, retCnt ? retCnt : &ignored);
  });
}

ViStatus viRead(ViSession vi, ViPBuf buf, ViUInt32 cnt, ViPUInt32 retCnt) {
  return ApiCall("viRead", vi, [&]() -> ViStatus {
    ViUInt32 ignored = 0;
    if (retCnt) *retCnt = 0;
    return RouteLocked<Op::Read>(vi, buf, cnt, retCnt ? retCnt : &ignored);
  });
}

ViStatus viReadAsync(ViSession vi, ViPBuf buf, ViUInt32 cnt, ViPJobId jobId) {
  return ApiCall("viReadAsync", vi, [&]() -> ViStatus {
    return StartJob(vi, jobId, "viReadAsync", [&](ViPJobId location) {
      return RouteLocked<Op::ReadAsync>(vi, buf, cnt, location);
    });
  });
}

ViStatus viWriteAsync(ViSession vi, ViConstBuf buf, ViUInt32 cnt, ViPJobId jobId) {
  return ApiCall("viWriteAsync", vi, [&]() -> ViStatus {
    return StartJob(vi, jobId, "viWriteAsync", [&](ViPJobId location) {
      return RouteLocked<Op::WriteAsync>(vi, buf, cnt, location);
    });
  });
}

// VI_NULL as job id aborts every call of the session in progress, the
// synchronous ones too; the plug-in does that.
ViStatus viTerminate(ViObject vi, ViUInt16 degree, ViJobId jobId) {
  return ApiCall("viTerminate", vi, [&]() -> ViStatus {
    auto session = FindInstrument(vi);
    if (!session) return FindSession(vi) ? VI_ERROR_NSUP_OPER : VI_ERROR_INV_OBJECT;
    if (degree != VI_NULL) return VI_ERROR_INV_DEGREE;
    if (jobId != VI_NULL && !HasJob(*session, jobId)) return VI_ERROR_INV_JOB_ID;
    CallScope call(*session);
    if (!call) return VI_ERROR_INV_OBJECT;
    const ViStatus status = TerminateCalls(*session, jobId);
    ReportException(*session, "viTerminate", status);
    return status;
  });
}

ViStatus viAssertTrigger(ViSession vi, ViUInt16 protocol) {
  return ApiCall("viAssertTrigger", vi,
                 [&]() -> ViStatus { return RouteLocked<Op::AssertTrigger>(vi, protocol); });
}

ViStatus viReadSTB(ViSession vi, ViPUInt16 status) {
  return ApiCall("viReadSTB", vi, [&]() -> ViStatus {
    if (!status) return FindSession(vi) ? VI_ERROR_USER_BUF : VI_ERROR_INV_OBJECT;
    return RouteLocked<Op::ReadSTB>(vi, status);
  });
}

ViStatus viEnableEvent(ViSession vi, ViEventType eventType, ViUInt16 mechanism,
                       ViEventFilter context) {
  return ApiCall("viEnableEvent", vi, [&]() -> ViStatus {
    ViStatus refusal = VI_SUCCESS;
    auto session = EventSession(vi, eventType, true, refusal);
    if (!session) return refusal;
    if (!IsMechanism(eventType, mechanism)) return VI_ERROR_INV_MECH;
    if (context != VI_NULL) return VI_ERROR_INV_CONTEXT;
    CallScope call(*session);
    if (!call) return VI_ERROR_INV_OBJECT;
    ViStatus result = VI_SUCCESS;
    for (ViEventType type : CoveredTypes(*session, eventType, false)) {
      const ViStatus status = EnableMechanism(*session, type, mechanism, [&] {
        return CallInScope<Op::EnableEvent>(*session, type, mechanism, context)
            .value_or(VI_ERROR_INV_OBJECT);
      });
      if (status < VI_SUCCESS) return status;
      if (status != VI_SUCCESS) result = status;
    }
    return result;
  });
}

ViStatus viDisableEvent(ViSession vi, ViEventType eventType, ViUInt16 mechanism) {
  return ApiCall("viDisableEvent", vi, [&]() -> ViStatus {
    ViStatus refusal = VI_SUCCESS;
    auto session = EventSession(vi, eventType, true, refusal);
    if (!session) return refusal;
    if (!IsMechanismMask(mechanism)) return VI_ERROR_INV_MECH;
    CallScope call(*session);
    if (!call) return VI_ERROR_INV_OBJECT;
    bool disabled = false;
    for (ViEventType type : CoveredTypes(*session, eventType, true)) {
      const ViStatus status = DisableMechanisms(*session, type, mechanism, [&] {
        return CallInScope<Op::DisableEvent>(*session, type, mechanism)
            .value_or(VI_ERROR_INV_OBJECT);
      });
      if (status < VI_SUCCESS) return status;
      disabled = disabled || status == VI_SUCCESS;
    }
    return disabled ? VI_SUCCESS : VI_SUCCESS_EVENT_DIS;
  });
}

ViStatus viDiscardEvents(ViSession vi, ViEventType eventType, ViUInt16 mechanism) {
  return ApiCall("viDiscardEvents", vi, [&]() -> ViStatus {
    ViStatus refusal = VI_SUCCESS;
    auto session = EventSession(vi, eventType, true, refusal);
    if (!session) return refusal;
    if (!IsMechanismMask(mechanism)) return VI_ERROR_INV_MECH;
    return DiscardEvents(*session, eventType, mechanism) ? VI_SUCCESS : VI_SUCCESS_QUEUE_EMPTY;
  });
}

ViStatus viInstallHandler(ViSession vi, ViEventType eventType, ViHndlr handler, ViAddr userHandle) {
  return ApiCall("viInstallHandler", vi, [&]() -> ViStatus {
    ViStatus refusal = VI_SUCCESS;
    auto session = EventSession(vi, eventType, false, refusal);
    if (!session) return refusal;
    return InstallHandler(*session, eventType, handler, userHandle);
  });
}

ViStatus viUninstallHandler(ViSession vi, ViEventType eventType, ViHndlr handler,
                            ViAddr userHandle) {
  return ApiCall("viUninstallHandler", vi, [&]() -> ViStatus {
    ViStatus refusal = VI_SUCCESS;
    auto session = EventSession(vi, eventType, false, refusal);
    if (!session) return refusal;
    return UninstallHandler(*session, eventType, handler, userHandle);
  });
}

// Waits for a queued occurrence; a job's completion is one, raised by the
// plug-in while the wait sleeps.
ViStatus viWaitOnEvent(ViSession vi, ViEventType inEventType, ViUInt32 timeout,
                       ViPEventType outEventType, ViPEvent outContext) {
  return ApiCall("viWaitOnEvent", vi, [&]() -> ViStatus {
    ViStatus refusal = VI_SUCCESS;
    auto session = EventSession(vi, inEventType, true, refusal);
    if (!session) return refusal;
    if (inEventType != VI_ALL_ENABLED_EVENTS &&
        !(EnabledMechanisms(*session, inEventType) & VI_QUEUE)) {
      return VI_ERROR_NENABLED;
    }
    // The whole wait is a call on the session: a close ends it and waits for it.
    CallScope call(*session);
    if (!call) return VI_ERROR_INV_OBJECT;
    const bool forever = timeout == VI_TMO_INFINITE;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(forever ? 0 : timeout);
    ViStatus status = VI_SUCCESS;
    std::unique_ptr<CoreEventRecord> occurrence;
    while (!(occurrence = WaitStep(*session, inEventType, forever, deadline, status))) {
      if (IsClosing(*session)) return VI_ERROR_ABORT;
      if (!forever && std::chrono::steady_clock::now() >= deadline) return VI_ERROR_TMO;
    }
    if (outEventType) *outEventType = occurrence->eventType;
    if (outContext) {
      auto event = std::make_shared<EventObject>();
      event->session = vi;
      event->record = std::move(occurrence);
      *outContext = AddObject(event);
    }
    return status;
  });
}

}  // extern "C"
