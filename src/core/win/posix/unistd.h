// Reads and writes at a position, which the C runtime lacks, for the shared
// code that keeps a lock's key at the start of its file (posix_files.cpp).
#ifndef TESSEL_CORE_WIN_POSIX_UNISTD_H
#define TESSEL_CORE_WIN_POSIX_UNISTD_H

#include_next <unistd.h>

#include <cstddef>

ssize_t pread(int fd, void* buffer, std::size_t count, off_t offset);
ssize_t pwrite(int fd, const void* buffer, std::size_t count, off_t offset);

#endif  // TESSEL_CORE_WIN_POSIX_UNISTD_H
