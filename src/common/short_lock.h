// A lock that several threads take for a few microseconds at a time, over
// and over: the lock of a device object, those of a simulated device and the
// handle table's, which the transfers of both directions and of every
// session on a port take many times per request.  A thread that finds such a lock taken would
// sleep, and its holder pay a wake-up when it lets go; the two together
// cost far more than the work the lock guards, and the threads then queue
// behind each other.  The C library's adaptive kind spins a little first.
#ifndef TESSEL_COMMON_SHORT_LOCK_H
#define TESSEL_COMMON_SHORT_LOCK_H

#include <mutex>

#ifdef __unix__
#include <pthread.h>
#endif

namespace tessel {

// Makes `lock`, not yet used, spin briefly before it sleeps, where the C
// library has that kind; elsewhere it stays as it is.
inline void SpinBeforeSleeping(std::mutex& lock) {
#ifdef PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
  pthread_mutex_init(lock.native_handle(), &attributes);
  pthread_mutexattr_destroy(&attributes);
#else
  (void)lock;
#endif
}

}  // namespace tessel

#endif  // TESSEL_COMMON_SHORT_LOCK_H
