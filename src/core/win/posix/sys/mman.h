// Shared mappings of an open file, over the system's file mappings, for the
// shared code that maps a word of an object file (posix_files.cpp).
#ifndef TESSEL_CORE_WIN_POSIX_SYS_MMAN_H
#define TESSEL_CORE_WIN_POSIX_SYS_MMAN_H

#include <sys/types.h>

#include <cstddef>

#define PROT_READ 0x1
#define PROT_WRITE 0x2
#define MAP_SHARED 0x1
#define MAP_FAILED (reinterpret_cast<void*>(-1))

// Maps `length` bytes from the start of the file, for reading and writing
// and shared with every process that maps it; the file must be that long.
void* mmap(void* address, std::size_t length, int protection, int flags, int fd, off_t offset);
int munmap(void* address, std::size_t length);

#endif  // TESSEL_CORE_WIN_POSIX_SYS_MMAN_H
