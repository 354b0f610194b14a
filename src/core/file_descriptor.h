// An open file descriptor, closed when it goes.
#ifndef TESSEL_CORE_FILE_DESCRIPTOR_H
#define TESSEL_CORE_FILE_DESCRIPTOR_H

#include <unistd.h>

namespace core {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace core

#endif  // TESSEL_CORE_FILE_DESCRIPTOR_H
