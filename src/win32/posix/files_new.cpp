// A new file written whole, exclusively, with the owner, group and
// permissions of the file it is to replace.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "posix/file_errors.h"
#include "posix/interrupted.h"
#include "w32.h"
#include "w32_files.h"

namespace w32 {

namespace {

// What the template says of itself, when it is a regular file.
std::optional<struct stat> TemplateFacts(LPCSTR templateFile) {
  struct stat facts {};
  if (templateFile == nullptr || stat(templateFile, &facts) != 0 || !S_ISREG(facts.st_mode)) {
    return std::nullopt;
  }
  return facts;
}

// The permissions left to a file that lost its template's group to the
// user's own: that group's members had the template's group permissions or
// its permissions for everyone, so they keep what both gave.
mode_t WithoutGroupAccessBeyondOthers(mode_t mode) {
  const mode_t others = mode & S_IRWXO;
  return (mode & ~S_IRWXG) | (mode & S_IRWXG & (others << 3));
}

// Gives the open new file the template's owner, group and permissions; an
// errno value on failure.  The owner goes first: a change of owner clears
// the set-id bits that the permissions then give back.
int TakeAttributes(int fd, const struct stat& model) {
  struct stat own {};
  if (fstat(fd, &own) != 0) return errno;
  mode_t mode = model.st_mode & 07777;
  if ((own.st_uid != model.st_uid || own.st_gid != model.st_gid) &&
      fchown(fd, model.st_uid, model.st_gid) != 0) {
    // Another user's file would become this user's.
    if (own.st_uid != model.st_uid) return errno;
    mode = WithoutGroupAccessBeyondOthers(mode);
  }
  return fchmod(fd, mode) == 0 ? 0 : errno;
}

int WriteAll(int fd, const char* data, DWORD size) {
  for (DWORD done = 0; done < size;) {
    const ssize_t written =
        posix::RetryInterrupted([&] { return write(fd, data + done, size - done); });
    if (written < 0) return errno;
    done += static_cast<DWORD>(written);
  }
  return 0;
}

// A close that fails reports a write that did not reach the file (some file
// systems only learn of it then); the descriptor is gone either way.
int CloseReporting(int fd) {
  return close(fd) == 0 || errno == EINTR ? 0 : errno;
}

}  // namespace

BOOL WriteNewFileA(LPCSTR path, LPCVOID data, DWORD size, LPCSTR templateFile) {
  if (path == nullptr || *path == '\0' || (data == nullptr && size != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::optional<struct stat> model = TemplateFacts(templateFile);
  // Private until it has the template's attributes; a file of no template
  // gets what the process gives new files.
  const mode_t createMode = model ? S_IRUSR | S_IWUSR : 0666;
  const int fd = posix::RetryInterrupted(
      [&] { return open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, createMode); });
  if (fd < 0) {
    if (errno != EEXIST) return posix::FailWithErrno(errno);
    SetLastError(ERROR_FILE_EXISTS);
    return FALSE;
  }
  int error = model ? TakeAttributes(fd, *model) : 0;
  if (error == 0) error = WriteAll(fd, static_cast<const char*>(data), size);
  if (const int closed = CloseReporting(fd); error == 0) error = closed;
  if (error == 0) return TRUE;
  unlink(path);
  return posix::FailWithErrno(error);
}

}  // namespace w32
