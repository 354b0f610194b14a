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

// The name of each error code of the subset (w32*.h); a switch, so the
// compiler rejects a code listed twice.
const char* ErrorName(DWORD error) {
#define NAMED(code) \
  case code:        \
    return #code;
  switch (error) {
    NAMED(ERROR_SUCCESS)
    NAMED(ERROR_INVALID_FUNCTION)
    NAMED(ERROR_FILE_NOT_FOUND)
    NAMED(ERROR_PATH_NOT_FOUND)
    NAMED(ERROR_ACCESS_DENIED)
    NAMED(ERROR_INVALID_HANDLE)
    NAMED(ERROR_NOT_ENOUGH_MEMORY)
    NAMED(ERROR_INVALID_DATA)
    NAMED(ERROR_OUTOFMEMORY)
    NAMED(ERROR_NOT_SAME_DEVICE)
    NAMED(ERROR_GEN_FAILURE)
    NAMED(ERROR_SHARING_VIOLATION)
    NAMED(ERROR_NOT_SUPPORTED)
    NAMED(ERROR_INVALID_PARAMETER)
    NAMED(ERROR_OPEN_FAILED)
    NAMED(ERROR_DISK_FULL)
    NAMED(ERROR_SEM_TIMEOUT)
    NAMED(ERROR_INSUFFICIENT_BUFFER)
    NAMED(ERROR_BAD_PATHNAME)
    NAMED(ERROR_BUSY)
    NAMED(ERROR_ALREADY_EXISTS)
    NAMED(ERROR_FILENAME_EXCED_RANGE)
    NAMED(ERROR_PIPE_BUSY)
    NAMED(ERROR_MORE_DATA)
    NAMED(WAIT_TIMEOUT)
    NAMED(ERROR_NO_MORE_ITEMS)
    NAMED(ERROR_OPERATION_ABORTED)
    NAMED(ERROR_IO_INCOMPLETE)
    NAMED(ERROR_IO_PENDING)
    NAMED(ERROR_NOACCESS)
    NAMED(ERROR_INVALID_FLAGS)
    NAMED(ERROR_KEY_DELETED)
    NAMED(ERROR_IRQ_BUSY)
    NAMED(ERROR_COUNTER_TIMEOUT)
    NAMED(ERROR_DLL_NOT_FOUND)
    NAMED(ERROR_DEVICE_NOT_CONNECTED)
    NAMED(ERROR_NOT_FOUND)
    NAMED(ERROR_PRIVILEGE_NOT_HELD)
    NAMED(ERROR_TIMEOUT)
    NAMED(ERROR_INVALID_USER_BUFFER)
    default:
      return nullptr;
  }
#undef NAMED
}

}  // namespace

void NoteSystemFailure(const char* call, const std::string& path, int errnum, DWORD error) {
  char buffer[256];
  // The GNU strerror_r returns its text, which need not be in buffer.
  const char* text = strerror_r(errnum, buffer, sizeof buffer);
  NoteSystemReason(std::string(call) + " " + path + ": " + text, error);
}

void NoteSystemReason(std::string text, DWORD error) {
  const char* name = ErrorName(error);
  tessel_trace::Line("system: %s (Win32 error %lu%s%s)", text.c_str(),
                     static_cast<unsigned long>(error), name ? " " : "", name ? name : "");
  KeepSystemReason(std::move(text), error);
}

void KeepSystemReason(std::string text, DWORD error) {
  lastReason = {std::move(text), error};
}

// Every transfer clears the reason before it starts: emptying the text in
// place costs less than building and moving in an empty reason.
void ClearSystemReason() {
  lastReason.text.clear();
  lastReason.error = ERROR_SUCCESS;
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
