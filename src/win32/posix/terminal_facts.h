// What the kernel says about a character device, found out without opening
// it: opening a device can have effects of its own (a watchdog starts
// counting, a console is switched to raw mode), so a device is judged before
// it is opened.
#ifndef TESSEL_WIN32_POSIX_TERMINAL_FACTS_H
#define TESSEL_WIN32_POSIX_TERMINAL_FACTS_H

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace w32::posix {

// The system consoles: the devices /proc/consoles lists, those
// /sys/class/tty/console/active names, and /dev/console itself.
std::vector<dev_t> SystemConsoles();

// A serial port of the kernel's serial core with no UART behind it (the
// placeholders ttyS1..ttyS31 of absent ports), by its sysfs directory or by
// its device number.
bool HasNoUart(const std::string& ttyDirectory);
bool HasNoUart(dev_t device);

// The sysfs directory of the character device `device` (dev/char/MAJOR:MINOR),
// with `below` appended.
std::string CharDevicePath(dev_t device, std::string_view below);

// What a port may know of the character device `device` before it opens it,
// from the kernel's table of terminal drivers (/proc/tty/drivers, read once)
// or, where that cannot be read, the device's class in sysfs.
struct TerminalJudgement {
  // Why a port must not open it; nothing when it may.  A system console is
  // opened only when the port's mapping names it (mapped), and names its own
  // device: `path`, as the mapping gives it, leads there through no link.
  std::optional<std::string> refusal;
  // The table lists it as a pseudo-terminal: its far end is a program, so
  // no byte reaches it damaged.
  bool pseudo = false;
};
TerminalJudgement JudgeTerminal(const std::string& path, dev_t device, bool mapped);

// Records why the calling thread's open was refused, for GetLastOpenRefusal;
// "" when it was not.
void NoteOpenRefusal(std::string reason);

}  // namespace w32::posix

#endif  // TESSEL_WIN32_POSIX_TERMINAL_FACTS_H
