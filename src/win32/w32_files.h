// Files: replacing one file by another in a single step.  The configuration
// writer builds a new file beside the old one and moves it into place, so a
// reader sees either the old content or the new, never a part of either.
#ifndef TESSEL_WIN32_W32_FILES_H
#define TESSEL_WIN32_W32_FILES_H

#include "w32.h"

#ifndef _WIN32  // there the real API, re-exported by w32.h

namespace w32 {

// MoveFileExA flags.
constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;  // an existing newName is replaced
constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;     // return only once the move is on disk

constexpr DWORD ERROR_NOT_SAME_DEVICE = 17;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;

// Renames `existing` to `newName` atomically: a reader of newName finds the
// old file or the new one.  Without MOVEFILE_REPLACE_EXISTING an existing
// newName makes it fail with ERROR_ALREADY_EXISTS; a read-only newName (a
// file without any write permission) is never replaced: ERROR_ACCESS_DENIED.  With
// MOVEFILE_WRITE_THROUGH the file's data reach the disk before the rename
// and the directory entry after it.  Moves across file systems are refused
// (ERROR_NOT_SAME_DEVICE).  FALSE on failure, with GetLastError set; a
// failed move leaves both names as they were, except when only the
// directory could not be flushed: the move has then happened, but may not
// survive a crash.
BOOL MoveFileExA(LPCSTR existing, LPCSTR newName, DWORD flags);

}  // namespace w32

#endif  // _WIN32

#endif  // TESSEL_WIN32_W32_FILES_H
