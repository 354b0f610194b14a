#include "posix/system_reason.h"

#include <algorithm>
#include <cstring>

#include "debug_trace.h"

namespace w32::posix {

namespace {

struct Reason {
  std::string text;
  DWORD error = ERROR_SUCCESS;
};

thread_local Reason lastReason;

}  // namespace

void NoteSystemFailure(const char* call, const std::string& path, int errnum, DWORD error) {
  char buffer[256];
  // The GNU strerror_r returns its text, which need not be in buffer.
  const char* text = strerror_r(errnum, buffer, sizeof buffer);
  NoteSystemReason(std::string(call) + " " + path + ": " + text, error);
}

void NoteSystemReason(std::string text, DWORD error) {
  tessel_trace::Line("system: %s (Win32 error %lu)", text.c_str(),
                     static_cast<unsigned long>(error));
  KeepSystemReason(std::move(text), error);
}

void KeepSystemReason(std::string text, DWORD error) {
  lastReason = {std::move(text), error};
}

void ClearSystemReason() {
  lastReason = {};
}

std::string SystemReasonFor(DWORD error) {
  return error != ERROR_SUCCESS && lastReason.error == error ? lastReason.text : std::string();
}

DWORD CopyOutText(const std::string& source, LPSTR text, DWORD size) {
  if (text && size > 0) {
    const std::size_t count = std::min<std::size_t>(source.size(), size - 1);
    std::memcpy(text, source.data(), count);
    text[count] = '\0';
  }
  return static_cast<DWORD>(source.size());
}

}  // namespace w32::posix

namespace w32 {

DWORD GetLastSystemReason(LPSTR text, DWORD size) {
  return posix::CopyOutText(posix::SystemReasonFor(GetLastError()), text, size);
}

}  // namespace w32
