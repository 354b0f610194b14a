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

LowLatency RequestLowLatency(int fd) {
  const SerialInfoRequests& requests = *requestsInPlace.load();
  const int savedErrno = errno;
  serial_struct info{};
  LowLatency result;
  if (requests.get(fd, &info) == 0) {
    result.inEffect = (info.flags & ASYNC_LOW_LATENCY) != 0;
    if (!result.inEffect) {
      info.flags |= ASYNC_LOW_LATENCY;
      result.inEffect = result.turnedOn = requests.set(fd, &info) == 0;
    }
  }
  errno = savedErrno;
  return result;
}

void ReleaseLowLatency(int fd) {
  const SerialInfoRequests& requests = *requestsInPlace.load();
  const int savedErrno = errno;
  serial_struct info{};
  if (requests.get(fd, &info) == 0 && (info.flags & ASYNC_LOW_LATENCY) != 0) {
    info.flags &= ~ASYNC_LOW_LATENCY;
    requests.set(fd, &info);
  }
  errno = savedErrno;
}

}  // namespace w32::posix
