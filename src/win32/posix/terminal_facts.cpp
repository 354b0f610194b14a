#include "posix/terminal_facts.h"

#include <sys/sysmacros.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "posix/system_files.h"
#include "posix/system_reason.h"
#include "w32.h"

namespace w32::posix {

namespace {

// Why the calling thread's last open was refused.
thread_local std::string lastRefusal;

// The kernel's own lists are a few kilobytes; anything much larger is not one.
constexpr std::size_t kMaxListSize = 1 << 20;

// The number of /dev/console.
const dev_t kConsoleDevice = makedev(5, 1);

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(std::move(word));
  return words;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(std::move(line));
  return lines;
}

// One line of /proc/tty/drivers, "NAME /dev/PATH MAJOR MINORS TYPE" with
// MINORS one number or FIRST-LAST: whether the device is one of it.
bool DriverLineCovers(const std::string& line, dev_t device) {
  const std::vector<std::string> words = Words(line);
  const auto path = std::find_if(words.begin(), words.end(),
                                 [](const std::string& word) { return word.starts_with('/'); });
  if (words.end() - path < 3) return false;
  const auto majorNumber = ParseDecimal(path[1]);
  const std::string_view minors = path[2];
  const auto dash = std::min(minors.find('-'), minors.size());
  const auto first = ParseDecimal(minors.substr(0, dash));
  const auto last = dash == minors.size() ? first : ParseDecimal(minors.substr(dash + 1));
  return majorNumber && first && last && *majorNumber == major(device) && *first <= minor(device) &&
         minor(device) <= *last;
}

// The line of /proc/tty/drivers that covers the device: nothing when the
// table cannot be read, "" when no line does.
std::optional<std::string> DriverLineOf(dev_t device) {
  const auto drivers = ReadSmallFile(ProcPath("tty/drivers"), kMaxListSize);
  if (!drivers) return std::nullopt;
  for (const std::string& line : Lines(*drivers)) {
    if (DriverLineCovers(line, device)) return line;
  }
  return std::string();
}

// Whether the device is a terminal, by its line of the kernel's table of
// terminal drivers or, where the table cannot be read, by the device's class
// in sysfs.  Nothing when neither can tell.
std::optional<bool> IsTerminal(dev_t device, const std::optional<std::string>& driverLine) {
  if (driverLine) return !driverLine->empty();
  // Not every terminal has a sysfs entry (ptys have none), so sysfs can
  // only say yes for sure.
  if (LinkTargetName(CharDevicePath(device, "/subsystem")) == "tty") return true;
  return std::nullopt;
}

// The type comes last: "pty:slave", "pty:master", "serial", "system:console".
bool IsPseudoTerminalLine(const std::optional<std::string>& driverLine) {
  return driverLine && !driverLine->empty() && Words(*driverLine).back().starts_with("pty");
}

}  // namespace

std::string CharDevicePath(dev_t device, std::string_view below) {
  return SysfsPath("dev/char/" + std::to_string(major(device)) + ":" +
                   std::to_string(minor(device)) + std::string(below));
}

std::vector<dev_t> SystemConsoles() {
  std::vector<dev_t> consoles{kConsoleDevice};
  // "ttyS0                -W- (EC p a)    4:64": the number comes last.
  if (const auto list = ReadSmallFile(ProcPath("consoles"), kMaxListSize)) {
    for (const std::string& line : Lines(*list)) {
      const std::vector<std::string> words = Words(line);
      if (words.empty()) continue;
      if (const auto number = ParseDeviceNumber(words.back())) consoles.push_back(*number);
    }
  }
  // "tty0 ttyS0": the names of the terminals the kernel writes to.
  if (const auto active = ReadSmallFile(SysfsPath("class/tty/console/active"), kMaxListSize)) {
    for (const std::string& name : Words(*active)) {
      if (name.find('/') != std::string::npos || name.starts_with('.')) continue;
      const auto number = ReadSmallFile(SysfsPath("class/tty/" + name + "/dev"));
      if (number) {
        if (const auto parsed = ParseDeviceNumber(*number)) consoles.push_back(*parsed);
      }
    }
  }
  return consoles;
}

bool HasNoUart(const std::string& ttyDirectory) {
  // The serial core reports the UART type; 0 is "unknown", no UART found.
  return ReadSmallFile(ttyDirectory + "/type") == "0";
}

bool HasNoUart(dev_t device) {
  return HasNoUart(CharDevicePath(device, ""));
}

TerminalJudgement JudgeTerminal(const std::string& path, dev_t device, bool mapped) {
  const std::optional<std::string> driverLine = DriverLineOf(device);
  const std::optional<bool> terminal = IsTerminal(device, driverLine);
  if (!terminal) return {"cannot be told to be a terminal (neither /proc nor /sys says)"};
  if (!*terminal) return {"is not a terminal"};
  if (HasNoUart(device)) return {"has no UART behind it (its type is unknown to the driver)"};
  const std::vector<dev_t> consoles = SystemConsoles();
  if (std::find(consoles.begin(), consoles.end(), device) != consoles.end()) {
    if (!mapped) return {"is a system console; a port opens it only when its mapping names it"};
    // A link that leads to the console (/dev/serial0 on a board whose
    // console runs on that UART) was made for the UART, not for its console.
    if (ResolvedPath(path) != path) return {"is the system console; map its own name to use it"};
  }
  return {std::nullopt, IsPseudoTerminalLine(driverLine)};
}

void NoteOpenRefusal(std::string reason) {
  lastRefusal = std::move(reason);
}

}  // namespace w32::posix

namespace w32 {

DWORD GetLastOpenRefusal(LPSTR text, DWORD size) {
  return posix::CopyOutText(posix::lastRefusal, text, size);
}

}  // namespace w32
