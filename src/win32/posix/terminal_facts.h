// What the kernel says about a character device, found out without opening
// it: opening a device can have effects of its own (a watchdog starts
// counting, a console is switched to raw mode), so a device is judged before
// it is opened.
#ifndef TESSEL_WIN32_POSIX_TERMINAL_FACTS_H
#define TESSEL_WIN32_POSIX_TERMINAL_FACTS_H

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace w32::posix {

// Whether the device is a terminal, by the kernel's table of terminal
// drivers (/proc/tty/drivers) or, where that cannot be read, by the device's
// class in sysfs.  Nothing when neither can tell.
std::optional<bool> IsTerminalDevice(dev_t device);

// Whether the device is a pseudo-terminal, by the kernel's table of terminal
// drivers: its far end is a program, so no byte reaches it damaged.  False
// when the table cannot be read.
bool IsPseudoTerminal(dev_t device);

// The system consoles: the devices /proc/consoles lists, those
// /sys/class/tty/console/active names, and /dev/console itself.
std::vector<dev_t> SystemConsoles();

// A serial port of the kernel's serial core with no UART behind it (the
// placeholders ttyS1..ttyS31 of absent ports), by its sysfs directory or by
// its device number.
bool HasNoUart(const std::string& ttyDirectory);
bool HasNoUart(dev_t device);

// Why a port must not open the character device `device`; nothing when it
// may.  A system console is opened only when the port's mapping names it
// (mapped).
std::optional<std::string> RefusalOf(dev_t device, bool mapped);

// Records why the calling thread's open was refused, for GetLastOpenRefusal;
// "" when it was not.
void NoteOpenRefusal(std::string reason);

}  // namespace w32::posix

#endif  // TESSEL_WIN32_POSIX_TERMINAL_FACTS_H
