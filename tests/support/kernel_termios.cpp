// Kept apart: the kernel's termios2 cannot share a file with <termios.h>.
#include "kernel_termios.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace testenv {

unsigned KernelBaudRate(int fd) {
  termios2 t{};
  if (ioctl(fd, TCGETS2, &t) != 0) return 0;
  return t.c_ospeed;
}

bool KernelTwoStopBits(int fd) {
  termios2 t{};
  return ioctl(fd, TCGETS2, &t) == 0 && (t.c_cflag & CSTOPB) != 0;
}

}  // namespace testenv
