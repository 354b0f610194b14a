// Files: replacing one file by another in a single step.  The configuration
// writer builds a new file beside the old one and moves it into place, so a
// reader sees either the old content or the new, never a part of either; and
// it holds a lock named by a file of its own while it does, so that no two
// writers change one file from the same old content.
#ifndef TESSEL_WIN32_W32_FILES_H
#define TESSEL_WIN32_W32_FILES_H

#include "w32.h"

#ifndef _WIN32  // there the real API, re-exported by w32.h

namespace w32 {

// MoveFileExA flags.
constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;  // an existing newName is replaced
constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;     // return only once the move is on disk

constexpr DWORD ERROR_NOT_SAME_DEVICE = 17;
constexpr DWORD ERROR_FILE_EXISTS = 80;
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

// Extension of ours: creates the file `path` and writes `size` bytes of
// `data` to it.  The file is created exclusively: a file, directory or link
// that already has the name makes it fail with ERROR_FILE_EXISTS, so two
// writers never share a file and a link put in its place is never followed.
//
// The file takes the owner, group and permissions of `templateFile` (whose
// place it is made to take), before any data are in it, so it is never open
// to more users than the template is; a template that is null or no regular
// file gives those of any new file.  A template of another user's that this
// user cannot give to that user fails with ERROR_ACCESS_DENIED.  A template
// of this user's whose group this user may not give (one the user is not a
// member of) leaves the new file in the user's group, which then gets no more
// access than the template gave everyone.
//
// The data are not flushed to disk (MOVEFILE_WRITE_THROUGH does that); a
// failure (ERROR_DISK_FULL among others) leaves no file behind.
BOOL WriteNewFileA(LPCSTR path, LPCVOID data, DWORD size, LPCSTR templateFile);

// Extension of ours: takes the lock that the file `path` names, creating the
// file (empty) when it is missing but never following a link in its place.
// Every holder excludes all others, in this process and in any other; a
// process that ends gives its locks back, and a program it starts does not
// hold them.  Waits up to `milliseconds` (INFINITE: no limit) for the holder
// to release it, then fails with ERROR_TIMEOUT.  Returns a handle whose
// CloseHandle releases the lock, or INVALID_HANDLE_VALUE with GetLastError
// set.
HANDLE LockFileByNameA(LPCSTR path, DWORD milliseconds);

}  // namespace w32

#endif  // _WIN32

#endif  // TESSEL_WIN32_W32_FILES_H
