// The threads library, with pthread_atfork as a function: the shared code
// registers handlers that reset state in a forked child, and Windows has no
// fork, so there is nothing to register; the library's own stand-in is a
// macro that would leave the handlers unused.
#ifndef TESSEL_CORE_WIN_POSIX_PTHREAD_H
#define TESSEL_CORE_WIN_POSIX_PTHREAD_H

#include_next <pthread.h>

#undef pthread_atfork
inline int pthread_atfork(void (*)(), void (*)(), void (*)()) {
  return 0;
}

#endif  // TESSEL_CORE_WIN_POSIX_PTHREAD_H
