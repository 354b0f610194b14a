// The session operations of the C API, routed to the operation table the
// plug-in bound to the session.  Event queues stay with the core.
#include <algorithm>
#include <chrono>

#include "api_guard.h"
#include "events.h"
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

bool IsMechanism(ViUInt16 mechanism) {
  return mechanism == VI_QUEUE || mechanism == VI_HNDLR || mechanism == VI_SUSPEND_HNDLR ||
         mechanism == (VI_QUEUE | VI_HNDLR) || mechanism == (VI_QUEUE | VI_SUSPEND_HNDLR);
}

// The types an operation on `type` covers: one declared type, or all of them.
std::vector<ViEventType> CoveredTypes(Session& session, ViEventType type) {
  if (type != VI_ALL_ENABLED_EVENTS) return {type};
  std::lock_guard guard(session.eventLock);
  return session.eventTypes;
}

// The pause between two calls that let the plug-in advance its jobs.
constexpr std::chrono::milliseconds kPumpInterval{5};

}  // namespace

extern "C" {

ViStatus viWrite(ViSession vi, ViConstBuf buf, ViUInt32 cnt, ViPUInt32 retCnt) {
  return ApiCall([&]() -> ViStatus {
    ViUInt32 ignored = 0;
    if (retCnt) *retCnt = 0;
    return RouteLocked<vcore_op::Write>(vi, "viWrite", buf, cnt, retCnt ? retCnt : &ignored);
  });
}

ViStatus viRead(ViSession vi, ViPBuf buf, ViUInt32 cnt, ViPUInt32 retCnt) {
  return ApiCall([&]() -> ViStatus {
    ViUInt32 ignored = 0;
    if (retCnt) *retCnt = 0;
    return RouteLocked<vcore_op::Read>(vi, "viRead", buf, cnt, retCnt ? retCnt : &ignored);
  });
}

ViStatus viReadAsync(ViSession vi, ViPBuf buf, ViUInt32 cnt, ViPJobId jobId) {
  return ApiCall([&]() -> ViStatus {
    ViJobId ignored = 0;
    return RouteLocked<vcore_op::ReadAsync>(vi, "viReadAsync", buf, cnt, jobId ? jobId : &ignored);
  });
}

ViStatus viWriteAsync(ViSession vi, ViConstBuf buf, ViUInt32 cnt, ViPJobId jobId) {
  return ApiCall([&]() -> ViStatus {
    ViJobId ignored = 0;
    return RouteLocked<vcore_op::WriteAsync>(vi, "viWriteAsync", buf, cnt,
                                             jobId ? jobId : &ignored);
  });
}

ViStatus viTerminate(ViObject vi, ViUInt16 degree, ViJobId jobId) {
  return ApiCall(
      [&]() -> ViStatus { return Route<vcore_op::Terminate>(vi, "viTerminate", degree, jobId); });
}

ViStatus viAssertTrigger(ViSession vi, ViUInt16 protocol) {
  return ApiCall([&]() -> ViStatus {
    return RouteLocked<vcore_op::AssertTrigger>(vi, "viAssertTrigger", protocol);
  });
}

ViStatus viReadSTB(ViSession vi, ViPUInt16 status) {
  return ApiCall([&]() -> ViStatus {
    if (!status) return FindSession(vi) ? VI_ERROR_USER_BUF : VI_ERROR_INV_OBJECT;
    return RouteLocked<vcore_op::ReadSTB>(vi, "viReadSTB", status);
  });
}

ViStatus viEnableEvent(ViSession vi, ViEventType eventType, ViUInt16 mechanism,
                       ViEventFilter context) {
  return ApiCall([&]() -> ViStatus {
    auto session = FindInstrument(vi);
    if (!session) return FindSession(vi) ? VI_ERROR_NSUP_OPER : VI_ERROR_INV_OBJECT;
    if (!IsMechanism(mechanism)) return VI_ERROR_INV_MECH;
    if (mechanism & (VI_HNDLR | VI_SUSPEND_HNDLR)) return VI_ERROR_HNDLR_NINSTALLED;
    if (eventType != VI_ALL_ENABLED_EVENTS && !IsDeclaredEvent(*session, eventType)) {
      return VI_ERROR_INV_EVENT;
    }
    for (ViEventType type : CoveredTypes(*session, eventType)) {
      const ViStatus status =
          Route<vcore_op::EnableEvent>(vi, "viEnableEvent", type, mechanism, context);
      if (status < VI_SUCCESS) return status;
      SetMechanisms(*session, type, EnabledMechanisms(*session, type) | mechanism);
    }
    return VI_SUCCESS;
  });
}

ViStatus viDisableEvent(ViSession vi, ViEventType eventType, ViUInt16 mechanism) {
  return ApiCall([&]() -> ViStatus {
    auto session = FindInstrument(vi);
    if (!session) return FindSession(vi) ? VI_ERROR_NSUP_OPER : VI_ERROR_INV_OBJECT;
    if (!IsMechanismMask(mechanism)) return VI_ERROR_INV_MECH;
    if (eventType != VI_ALL_ENABLED_EVENTS && !IsDeclaredEvent(*session, eventType)) {
      return VI_ERROR_INV_EVENT;
    }
    for (ViEventType type : CoveredTypes(*session, eventType)) {
      const ViUInt16 enabled = EnabledMechanisms(*session, type);
      if (!(enabled & mechanism)) continue;
      const ViStatus status = Route<vcore_op::DisableEvent>(vi, "viDisableEvent", type, mechanism);
      if (status < VI_SUCCESS) return status;
      SetMechanisms(*session, type, enabled & ~mechanism);
    }
    return VI_SUCCESS;
  });
}

// Only the queue holds occurrences; nothing waits for handlers yet.
ViStatus viDiscardEvents(ViSession vi, ViEventType eventType, ViUInt16 mechanism) {
  return ApiCall([&]() -> ViStatus {
    auto session = FindInstrument(vi);
    if (!session) return FindSession(vi) ? VI_ERROR_NSUP_OPER : VI_ERROR_INV_OBJECT;
    if (!IsMechanismMask(mechanism)) return VI_ERROR_INV_MECH;
    if (eventType != VI_ALL_ENABLED_EVENTS && !IsDeclaredEvent(*session, eventType)) {
      return VI_ERROR_INV_EVENT;
    }
    if (!(mechanism & VI_QUEUE)) return VI_SUCCESS;
    return DiscardEvents(*session, eventType) ? VI_SUCCESS : VI_SUCCESS_QUEUE_EMPTY;
  });
}

// Waits for a queued occurrence, letting the plug-in advance its pending
// asynchronous job in between, so a completion can arrive while we wait.
ViStatus viWaitOnEvent(ViSession vi, ViEventType inEventType, ViUInt32 timeout,
                       ViPEventType outEventType, ViPEvent outContext) {
  return ApiCall([&]() -> ViStatus {
    auto session = FindInstrument(vi);
    if (!session) return FindSession(vi) ? VI_ERROR_NSUP_OPER : VI_ERROR_INV_OBJECT;
    if (inEventType != VI_ALL_ENABLED_EVENTS &&
        !(EnabledMechanisms(*session, inEventType) & VI_QUEUE)) {
      return IsDeclaredEvent(*session, inEventType) ? VI_ERROR_NENABLED : VI_ERROR_INV_EVENT;
    }
    // The whole wait is a call on the session: a close ends it and waits for it.
    CallScope call(*session);
    if (!call) return VI_ERROR_INV_OBJECT;
    using Clock = std::chrono::steady_clock;
    const bool forever = timeout == VI_TMO_INFINITE;
    const auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : timeout);
    std::unique_ptr<CoreEventRecord> occurrence;
    for (;;) {
      Route<vcore_op::WaitOnEvent>(vi, "viWaitOnEvent", inEventType, timeout,
                                   static_cast<ViEventType*>(nullptr),
                                   static_cast<ViEvent*>(nullptr));
      const auto left =
          forever ? kPumpInterval
                  : std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      occurrence = TakeQueuedEvent(*session, inEventType,
                                   std::clamp(left, std::chrono::milliseconds(0), kPumpInterval));
      if (occurrence || (!forever && Clock::now() >= deadline)) break;
      if (IsClosing(*session)) return VI_ERROR_ABORT;
    }
    if (!occurrence) return VI_ERROR_TMO;
    if (outEventType) *outEventType = occurrence->eventType;
    if (outContext) {
      auto event = std::make_shared<EventObject>();
      event->session = vi;
      event->record = std::move(occurrence);
      *outContext = AddObject(event);
    }
    return VI_SUCCESS;
  });
}

}  // extern "C"
