// flock's operations, for the shared code that locks object files through
// LockObjectFile (runtime_dir.h); on Windows its twin locks with LockFileEx.
#ifndef TESSEL_CORE_WIN_POSIX_SYS_FILE_H
#define TESSEL_CORE_WIN_POSIX_SYS_FILE_H

#include_next <sys/file.h>

#define LOCK_SH 1
#define LOCK_EX 2
#define LOCK_NB 4
#define LOCK_UN 8

#endif  // TESSEL_CORE_WIN_POSIX_SYS_FILE_H
