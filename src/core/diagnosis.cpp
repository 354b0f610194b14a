#include "diagnosis.h"

#include <map>
#include <mutex>

#include "debug_trace.h"
#include "status_text.h"

namespace core {

namespace {

struct Reason {
  ViStatus status = VI_SUCCESS;
  std::string text;
};

thread_local Reason pending;

// The last failure of each object that came with a reason.
std::mutex keptLock;
std::map<ViObject, Reason>& Kept() {
  static auto* kept = new std::map<ViObject, Reason>;  // outlives every thread's last call
  return *kept;
}

void Trace(const char* function, ViObject vi, ViStatus status, const std::string& reason) {
  const char* text = StatusText(status);
  tessel_trace::Line("%s(session 0x%08X) -> 0x%08X %s%s%s%s", function, static_cast<unsigned>(vi),
                     static_cast<unsigned>(status), text ? text : "(unknown status)",
                     reason.empty() ? "" : " (", reason.c_str(), reason.empty() ? "" : ")");
}

}  // namespace

void NoteFailureReason(ViStatus status, const char* reason) {
  if (status < VI_SUCCESS && reason && *reason) pending = {status, reason};
}

void BeginPublicCall() {
  pending = {};
}

ViStatus EndPublicCall(const char* function, ViObject vi, ViStatus status) {
  std::string reason;
  if (status < VI_SUCCESS) {
    if (pending.status == status) reason = std::move(pending.text);
    std::lock_guard guard(keptLock);
    if (!reason.empty())
      Kept()[vi] = {status, reason};
    else
      Kept().erase(vi);
  }
  pending = {};
  if (tessel_trace::On()) Trace(function, vi, status, reason);
  return status;
}

std::string KeptReason(ViObject vi, ViStatus status) {
  std::lock_guard guard(keptLock);
  const auto found = Kept().find(vi);
  return found != Kept().end() && found->second.status == status ? found->second.text
                                                                 : std::string();
}

void ForgetReasons(ViObject vi) {
  std::lock_guard guard(keptLock);
  Kept().erase(vi);
}

}  // namespace core
