// Kept apart: the kernel's termios2 cannot share a file with <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "pty_pair.h"

namespace ptytest {

unsigned KernelBaudRate(int fd) {
  termios2 t{};
  ioctl(fd, TCGETS2, &t);
  return t.c_ospeed;
}

}  // namespace ptytest
