// What the kernel holds for a terminal, read past the library under test.
#ifndef TESSEL_TESTS_SUPPORT_KERNEL_TERMIOS_H
#define TESSEL_TESTS_SUPPORT_KERNEL_TERMIOS_H

namespace testenv {

// The output rate of terminal `fd`, any rate included (termios2); 0 when
// the kernel does not say.
unsigned KernelBaudRate(int fd);

// Whether terminal `fd` sends two stop bits.
bool KernelTwoStopBits(int fd);

}  // namespace testenv

#endif  // TESSEL_TESTS_SUPPORT_KERNEL_TERMIOS_H
