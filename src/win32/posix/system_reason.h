// The system's own reason for the calling thread's last error: the call that
// failed, the device it was made on and what the system said, such as
// "open /dev/ttyUSB0: Permission denied".  It is kept beside the Win32 last
// error it explains and counts only while that error is the last one, so a
// later failure without a reason of its own never shows a stale one.
#ifndef TESSEL_WIN32_POSIX_SYSTEM_REASON_H
#define TESSEL_WIN32_POSIX_SYSTEM_REASON_H

#include <string>

#include "w32.h"

namespace w32::posix {

// Keeps "<call> <path>: <the system's text of errnum>" as the reason for
// `error` and traces it.
void NoteSystemFailure(const char* call, const std::string& path, int errnum, DWORD error);
// Keeps `text` as the reason for `error` and traces it.
void NoteSystemReason(std::string text, DWORD error);
// The same without a trace, for a reason traced when it first arose.
void KeepSystemReason(std::string text, DWORD error);
// Forgets the calling thread's reason, at the start of a call that may keep
// one of its own.
void ClearSystemReason();
// The reason kept for `error` on the calling thread, or "".
std::string SystemReasonFor(DWORD error);

// Copies as much of `source` as fits into size characters with a NUL (text
// may be null when size is 0); returns the whole length without the NUL.
DWORD CopyOutText(const std::string& source, LPSTR text, DWORD size);

}  // namespace w32::posix

#endif  // TESSEL_WIN32_POSIX_SYSTEM_REASON_H
