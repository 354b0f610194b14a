// The Win32 error of a failed file system call, for the file functions of
// w32_files.h.
#ifndef TESSEL_WIN32_POSIX_FILE_ERRORS_H
#define TESSEL_WIN32_POSIX_FILE_ERRORS_H

#include "w32.h"

namespace w32::posix {

DWORD FileErrorFromErrno(int error);

// Sets the error of `error` (an errno value) and returns FALSE.
BOOL FailWithErrno(int error);

}  // namespace w32::posix

#endif  // TESSEL_WIN32_POSIX_FILE_ERRORS_H
