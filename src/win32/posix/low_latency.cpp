#include "posix/low_latency.h"

#include <sys/ioctl.h>

#include <atomic>
#include <cerrno>

#include "posix/interrupted.h"

namespace w32::posix {

namespace {

int GetSerialInfo(int fd, serial_struct* info) {
  return RetryInterrupted([&] { return ioctl(fd, TIOCGSERIAL, info); });
}

int SetSerialInfo(int fd, const serial_struct* info) {
  return RetryInterrupted([&] { return ioctl(fd, TIOCSSERIAL, info); });
}

constexpr SerialInfoRequests kKernelRequests{GetSerialInfo, SetSerialInfo};
std::atomic<const SerialInfoRequests*> requestsInPlace{&kKernelRequests};

}  // namespace

const SerialInfoRequests* ReplaceSerialInfoRequests(const SerialInfoRequests* requests) {
  return requestsInPlace.exchange(requests ? requests : &kKernelRequests);
}

bool RequestLowLatency(int fd) {
  const SerialInfoRequests& requests = *requestsInPlace.load();
  const int savedErrno = errno;
  serial_struct info{};
  bool inEffect = false;
  if (requests.get(fd, &info) == 0) {
    inEffect = (info.flags & ASYNC_LOW_LATENCY) != 0;
    if (!inEffect) {
      info.flags |= ASYNC_LOW_LATENCY;
      inEffect = requests.set(fd, &info) == 0;
    }
  }
  errno = savedErrno;
  return inEffect;
}

}  // namespace w32::posix
