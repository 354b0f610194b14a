// System calls resumed after a signal.  An application may install a signal
// handler without SA_RESTART; every call it interrupts then fails with EINTR
// having done nothing, and must simply be made again.
#ifndef TESSEL_WIN32_POSIX_INTERRUPTED_H
#define TESSEL_WIN32_POSIX_INTERRUPTED_H

#include <cerrno>

namespace w32::posix {

// call() again while it fails (-1) with EINTR; its result otherwise.
template <class Call>
auto RetryInterrupted(Call call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

}  // namespace w32::posix

#endif  // TESSEL_WIN32_POSIX_INTERRUPTED_H
