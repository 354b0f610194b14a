// Locks named by files: an flock on a file of the lock's own, which the
// kernel drops when its holder ends.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

#include "posix/file_errors.h"
#include "posix/handle_table.h"
#include "posix/interrupted.h"
#include "w32.h"
#include "w32_files.h"

namespace w32 {

namespace {

// Holds the lock for as long as it holds the open file: flock belongs to the
// open file, so another open of the same file, even in this process, is
// another holder that waits.
class FileLock final : public posix::KernelObject {
 public:
  explicit FileLock(int fd) : fd_(fd) {}
  ~FileLock() override { close(fd_); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  const int fd_;
};

// The lock's file, written by none of its holders: one this user may only
// read serves as well.
int OpenLockFile(LPCSTR path) {
  const auto open_ = [path](int access) {
    return posix::RetryInterrupted([&] {
      return open(path, access | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
    });
  };
  const int fd = open_(O_RDWR);
  return fd >= 0 || errno != EACCES ? fd : open_(O_RDONLY);
}

// 0, or the errno value of the failure; ETIMEDOUT when the wait ran out.
int Lock(int fd, DWORD milliseconds) {
  if (milliseconds == INFINITE) {
    return posix::RetryInterrupted([&] { return flock(fd, LOCK_EX); }) == 0 ? 0 : errno;
  }
  // flock has no time-out: look again every millisecond until the deadline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (posix::RetryInterrupted([&] { return flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
    if (errno != EWOULDBLOCK) return errno;
    if (std::chrono::steady_clock::now() >= deadline) return ETIMEDOUT;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 0;
}

}  // namespace

HANDLE LockFileByNameA(LPCSTR path, DWORD milliseconds) {
  if (path == nullptr || *path == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const int fd = OpenLockFile(path);
  if (fd < 0) {
    posix::FailWithErrno(errno == ELOOP ? EACCES : errno);
    return INVALID_HANDLE_VALUE;
  }
  if (const int error = Lock(fd, milliseconds)) {
    close(fd);
    SetLastError(error == ETIMEDOUT ? ERROR_TIMEOUT : posix::FileErrorFromErrno(error));
    return INVALID_HANDLE_VALUE;
  }
  return posix::InsertHandle(std::make_shared<FileLock>(fd));
}

}  // namespace w32
