// Kept apart: the kernel's termios2 cannot share a file with <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace ptyattrs {

// The output rate the kernel holds for the terminal, any rate included.
unsigned KernelOutputRate(int fd) {
  termios2 t{};
  if (ioctl(fd, TCGETS2, &t) != 0) return 0;
  return t.c_ospeed;
}

}  // namespace ptyattrs
