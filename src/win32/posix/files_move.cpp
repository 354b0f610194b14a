#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "posix/file_errors.h"
#include "posix/interrupted.h"
#include "w32.h"
#include "w32_files.h"

namespace w32 {

namespace {

// fsync of the file or directory at `path`.  File systems that cannot sync a
// directory (EINVAL) count as synced: there is nothing more to wait for.
int SyncPath(const char* path, int openFlags) {
  const int fd = posix::RetryInterrupted([&] { return open(path, openFlags | O_CLOEXEC); });
  if (fd < 0) return errno;
  const int result =
      posix::RetryInterrupted([&] { return fsync(fd); }) == 0 || errno == EINVAL ? 0 : errno;
  close(fd);
  return result;
}

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A file nobody may write is read-only, also for a user whom the system
// would let write it anyway.
bool IsReadOnlyFile(LPCSTR path) {
  struct stat facts {};
  return stat(path, &facts) == 0 && S_ISREG(facts.st_mode) &&
         (facts.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

int Rename(LPCSTR existing, LPCSTR newName, DWORD flags) {
  if ((flags & MOVEFILE_REPLACE_EXISTING) && IsReadOnlyFile(newName)) return EACCES;
  const int result = posix::RetryInterrupted([&] {
    if (flags & MOVEFILE_REPLACE_EXISTING) return rename(existing, newName);
    return renameat2(AT_FDCWD, existing, AT_FDCWD, newName, RENAME_NOREPLACE);
  });
  return result == 0 ? 0 : errno;
}

}  // namespace

BOOL MoveFileExA(LPCSTR existing, LPCSTR newName, DWORD flags) {
  if (existing == nullptr || newName == nullptr || *existing == '\0' || *newName == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const bool writeThrough = (flags & MOVEFILE_WRITE_THROUGH) != 0;
  if (writeThrough) {
    if (const int error = SyncPath(existing, O_RDONLY)) return posix::FailWithErrno(error);
  }
  if (const int error = Rename(existing, newName, flags)) return posix::FailWithErrno(error);
  if (writeThrough) {
    // The rename has happened; a failure here means it may not survive a crash.
    if (const int error = SyncPath(DirectoryOf(newName).c_str(), O_RDONLY | O_DIRECTORY)) {
      return posix::FailWithErrno(error);
    }
  }
  return TRUE;
}

}  // namespace w32
