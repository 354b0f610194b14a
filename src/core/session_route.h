// Routing of a session operation to the operation table the plug-in bound
// to the session, inside a call scope so that a close waits for it.
#ifndef TESSEL_CORE_SESSION_ROUTE_H
#define TESSEL_CORE_SESSION_ROUTE_H

#include <optional>

#include "events.h"
#include "objects.h"
#include "op_tables.h"
#include "resource_lock.h"
#include "session_calls.h"

namespace core {

// The plug-in's operation of a session, or null where it has none.
template <Op op>
typename OpSignature<op>::Fn PluginOperation(const Session& session) {
  return session.operations ? session.operations->Get<op>() : nullptr;
}

// What an instrument operation answers for a handle that is no instrument
// session: a resource manager does not support it, anything else is no
// session at all.
inline ViStatus NotAnInstrument(ViObject vi) {
  return FindSession(vi) ? VI_ERROR_NSUP_OPER : VI_ERROR_INV_OBJECT;
}

// The plug-in's operation, inside a call on the session; nothing when the
// session is not open for calls (still opening, or closing).
template <Op op, typename... Args>
std::optional<ViStatus> CallInScope(Session& session, Args... args) {
  CallScope call(session);
  if (!call) return std::nullopt;
  const auto function = PluginOperation<op>(session);
  return function ? function(&session.record, args...) : VI_ERROR_NSUP_OPER;
}

// A resource-manager session has none of these operations.  A failure is
// reported to the session's exception handlers before it is returned.
template <Op op, typename... Args>
ViStatus Route(ViSession vi, Args... args) {
  auto session = FindSession(vi);
  if (!session) return VI_ERROR_INV_OBJECT;
  const std::optional<ViStatus> status = CallInScope<op>(*session, args...);
  if (!status) return VI_ERROR_INV_OBJECT;
  ReportException(*session, OpName(op), *status);
  return *status;
}

// Runs body(session) on an instrument session that the caller may use now:
// inside a call scope, and not kept out by another session's lock.
template <typename Body>
ViStatus WithAccess(ViSession vi, Body body) {
  auto session = FindInstrument(vi);
  if (!session) return NotAnInstrument(vi);
  CallScope call(*session);
  if (!call) return VI_ERROR_INV_OBJECT;
  const ViStatus access = CheckAccess(*session);
  if (access < VI_SUCCESS) return access;
  return body(*session);
}

// An operation that another session's lock on the resource keeps out; a
// failure of the plug-in's is reported as Route reports it.
template <Op op, typename... Args>
ViStatus RouteLocked(ViSession vi, Args... args) {
  return WithAccess(vi, [&](Session& session) -> ViStatus {
    const auto function = PluginOperation<op>(session);
    const ViStatus status = function ? function(&session.record, args...) : VI_ERROR_NSUP_OPER;
    ReportException(session, OpName(op), status);
    return status;
  });
}

}  // namespace core

#endif  // TESSEL_CORE_SESSION_ROUTE_H
