#include "diagnosis.h"

#include <memory>
#include <string>

#include "debug_trace.h"
#include "sharded_map.h"
#include "status_text.h"

namespace core {

namespace {

struct Reason {
  ViStatus status = VI_SUCCESS;
  std::string text;
};

thread_local Reason pending;

// The last failure of each object that came with a reason.  Sharded like
// the object table: threads that fail on different sessions (reads that
// time out, say) do not meet on one lock.
tessel::ShardedMap<ViObject, const Reason>& Kept() {
  // Outlives every thread's last call.
  static auto* kept = new tessel::ShardedMap<ViObject, const Reason>;
  return *kept;
}

void Trace(const char* function, ViObject vi, ViStatus status, const std::string& reason) {
  const char* text = StatusText(status);
  tessel_trace::Line("%s(session 0x%08X) -> 0x%08X %s%s%s%s", function, static_cast<unsigned>(vi),
                     static_cast<unsigned>(status), text ? text : "(unknown status)",
                     reason.empty() ? "" : " (", reason.c_str(), reason.empty() ? "" : ")");
}

// Every call clears the pending reason as it starts and ends: emptying it
// in place costs less than building and moving in an empty one.
void ClearPending() {
  pending.status = VI_SUCCESS;
  pending.text.clear();
}

}  // namespace

void NoteFailureReason(ViStatus status, const char* reason) {
  if (status < VI_SUCCESS && reason && *reason) pending = {status, reason};
}

void BeginPublicCall() {
  ClearPending();
}

ViStatus EndPublicCall(const char* function, ViObject vi, ViStatus status) {
  std::string reason;
  if (status < VI_SUCCESS) {
    if (pending.status == status) reason = std::move(pending.text);
    if (reason.empty())
      Kept().Remove(vi);
    else
      Kept().Assign(vi, std::make_shared<const Reason>(Reason{status, reason}));
  }
  ClearPending();
  if (tessel_trace::On()) Trace(function, vi, status, reason);
  return status;
}

std::string KeptReason(ViObject vi, ViStatus status) {
  const auto kept = Kept().Find(vi);
  return kept && kept->status == status ? kept->text : std::string();
}

void ForgetReasons(ViObject vi) {
  Kept().Remove(vi);
}

}  // namespace core
