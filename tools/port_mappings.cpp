#include "port_mappings.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

#include "posix/registry_files.h"
#include "posix/registry_hive.h"
#include "posix/registry_overlay.h"
#include "session.h"
#include "w32.h"

namespace tool {

namespace {

namespace fs = std::filesystem;
namespace posix = w32::posix;

const posix::KeyPath kPortsKey{"HKEY_LOCAL_MACHINE", "SOFTWARE", "Tessel", "Ports"};
constexpr const char* kPortsSection = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessel\\Ports]";
// The library reads no larger overlay.
constexpr off_t kMaxOverlaySize = 16 << 20;

// Closes a descriptor on every way out.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::runtime_error Failure(const std::string& what, const std::string& path) {
  return std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

// The text of the overlay file at path, "" when there is none; nothing when
// it is no file the library reads (not a regular file, or too large).  Read
// without blocking, so a FIFO in its place cannot stop the tool.
std::optional<std::string> OverlayText(const std::string& path) {
  const Descriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat status {};
  if (file.get() < 0) {
    if (errno == ENOENT) return std::string();
    return std::nullopt;
  }
  if (fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_size > kMaxOverlaySize) {
    return std::nullopt;
  }
  std::string text;
  char block[8192];
  for (ssize_t count; (count = read(file.get(), block, sizeof block)) != 0;) {
    if (count < 0 && errno != EINTR) return std::nullopt;
    if (count > 0) text.append(block, static_cast<std::size_t>(count));
  }
  return text;
}

bool IsPortsKey(const posix::KeyPath& path) {
  return std::equal(
      path.begin(), path.end(), kPortsKey.begin(), kPortsKey.end(),
      [](const std::string& a, const std::string& b) { return posix::NamesEqual(a, b); });
}

// Text the file can hold as a name or a device: a line of its own.
void CheckText(const std::string& text, const char* what) {
  const bool control = std::any_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  });
  if (text.empty() || control) {
    throw UsageFailure(std::string(what) + " must be a line of text: \"" + text + "\"");
  }
}

// Holds the directory of the file locked while it lives, so that two tools
// that edit the file one after the other each start from the other's result.
class DirectoryLock {
 public:
  explicit DirectoryLock(const fs::path& directory)
      : directory_(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (directory_.get() < 0) throw Failure("cannot open the directory", directory);
    // An editor holds it for a moment; one that holds it this long is stuck.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (flock(directory_.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) throw Failure("cannot lock", directory);
      if (std::chrono::steady_clock::now() > deadline) {
        throw std::runtime_error("another program keeps editing the files in " +
                                 directory.string());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  Descriptor directory_;
};

// Replaces the file by one holding text, in one step: a reader finds the
// old file or the new one.  A new file may be read by all, as the library
// of every user of the machine reads the machine's file.
void ReplaceFile(const std::string& path, const std::string& text) {
  std::string temporary = path + ".XXXXXX";
  const Descriptor file(mkstemp(temporary.data()));
  if (file.get() < 0) throw Failure("cannot create a file beside", path);
  struct stat former {};
  mode_t mode = 0644;
  if (stat(path.c_str(), &former) == 0) {
    mode = former.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode &= ~mask;
  }
  bool written = fchmod(file.get(), mode) == 0;
  for (std::size_t done = 0; written && done < text.size();) {
    const ssize_t count = write(file.get(), text.data() + done, text.size() - done);
    if (count < 0 && errno == EINTR) continue;
    written = count > 0;
    if (written) done += static_cast<std::size_t>(count);
  }
  if (!written || fsync(file.get()) != 0 ||
      !w32::MoveFileExA(temporary.c_str(), path.c_str(),
                        w32::MOVEFILE_REPLACE_EXISTING | w32::MOVEFILE_WRITE_THROUGH)) {
    const std::runtime_error failure = Failure("cannot write", path);
    unlink(temporary.c_str());
    throw failure;
  }
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

constexpr std::string_view kMarkStart = "# tessel sim ";

std::string Mark(int pid) {
  return std::string(kMarkStart) + std::to_string(pid) + " runs the instrument on it";
}

// The process a simulator's mark names (Mark); 0 for a line that is no mark.
int MarkedProcess(const std::string& line) {
  if (!line.starts_with(kMarkStart)) return 0;
  static const std::regex pid("^([1-9][0-9]{0,8}) ");
  std::smatch match;
  const std::string rest = line.substr(kMarkStart.size());
  return std::regex_search(rest, match, pid) ? std::stoi(match[1]) : 0;
}

struct ByName {
  bool operator()(const std::string& a, const std::string& b) const {
    return posix::NameLess(a, b);
  }
};

// Port name -> the simulator that marked the port's mapping in the text, 0
// for none; of a port mapped twice, the later mapping counts, as the
// library reads the file.
std::map<std::string, int, ByName> SimulatorMarks(const std::vector<std::string>& lines) {
  std::map<std::string, int, ByName> marks;
  bool inPorts = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const posix::OverlayLine kind = posix::ClassifyOverlayLine(lines[i]);
    if (kind.kind == posix::OverlayLine::Kind::Section) {
      inPorts = IsPortsKey(kind.section);
    } else if (inPorts && kind.kind == posix::OverlayLine::Kind::Value) {
      marks[kind.valueName] = i + 1 < lines.size() ? MarkedProcess(lines[i + 1]) : 0;
    }
  }
  return marks;
}

bool IsSection(const std::string& line) {
  return posix::ClassifyOverlayLine(line).kind == posix::OverlayLine::Kind::Section;
}

bool IsPortsSection(const std::string& line) {
  const posix::OverlayLine kind = posix::ClassifyOverlayLine(line);
  return kind.kind == posix::OverlayLine::Kind::Section && IsPortsKey(kind.section);
}

// What RemoveMappings took out, and where a new mapping goes: after the
// last value of the first Ports section, nothing when there is none.
struct Removal {
  bool removed = false;
  std::optional<std::size_t> insertAt;
};

// Takes every mapping of the port out of the lines, each with a simulator's
// mark after it, which would else mark the line before.  Every other line
// stays as it is.
Removal RemoveMappings(std::vector<std::string>& lines, const std::string& port) {
  Removal removal;
  std::vector<std::string> kept;
  bool inPorts = false;
  bool inFirstPorts = false;
  bool dropMark = false;
  for (std::string& line : lines) {
    const bool mark = MarkedProcess(line) != 0;
    if (std::exchange(dropMark, false) && mark) continue;
    const posix::OverlayLine kind = posix::ClassifyOverlayLine(line);
    if (kind.kind == posix::OverlayLine::Kind::Section) {
      inPorts = IsPortsKey(kind.section);
      inFirstPorts = inPorts && !removal.insertAt;
    } else if (inPorts && kind.kind == posix::OverlayLine::Kind::Value &&
               posix::NamesEqual(kind.valueName, port)) {
      removal.removed = dropMark = true;
      continue;
    }
    kept.push_back(std::move(line));
    // A new mapping goes after a mark too, which belongs to the mapping before it.
    if (inFirstPorts && (kind.kind != posix::OverlayLine::Kind::Other || mark)) {
      removal.insertAt = kept.size();
    }
  }
  lines = std::move(kept);
  return removal;
}

std::string MappingLine(const std::string& port, const std::string& device) {
  return posix::QuoteOverlayString(port) + "=" + posix::QuoteOverlayString(device);
}

void InsertMapping(std::vector<std::string>& lines, const std::optional<std::size_t>& at,
                   const std::string& port, const std::string& device) {
  const std::string mapping = MappingLine(port, device);
  if (at) {
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*at), mapping);
  } else {
    lines.push_back(kPortsSection);
    lines.push_back(mapping);
  }
}

// Takes out the last mapping of the port that the simulator of process pid
// marked, with its mark, and the section line its record brought where
// nothing else came into that section; whether there was one.
bool RemoveMarked(std::vector<std::string>& lines, const std::string& port, int pid) {
  std::optional<std::size_t> found;
  bool inPorts = false;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    const posix::OverlayLine kind = posix::ClassifyOverlayLine(lines[i]);
    if (kind.kind == posix::OverlayLine::Kind::Section) {
      inPorts = IsPortsKey(kind.section);
    } else if (inPorts && kind.kind == posix::OverlayLine::Kind::Value &&
               posix::NamesEqual(kind.valueName, port) && MarkedProcess(lines[i + 1]) == pid) {
      found = i;
    }
  }
  if (!found) return false;
  auto first = lines.begin() + static_cast<std::ptrdiff_t>(*found);
  const auto last = first + 2;
  if (first != lines.begin() && IsPortsSection(*(first - 1)) &&
      (last == lines.end() || IsSection(*last))) {
    --first;
  }
  lines.erase(first, last);
  return true;
}

// Edits the file's lines under the lock of its directory; `edit` says
// whether it changed them, and only then is the file replaced.
void EditLines(const std::string& file,
               const std::function<bool(std::vector<std::string>&)>& edit) {
  std::error_code error;
  // A link (dotfiles kept elsewhere) stays a link: its target is edited.
  const fs::path path = fs::is_symlink(file, error) ? fs::canonical(file) : fs::path(file);
  const fs::path directory = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  fs::create_directories(directory, error);
  const DirectoryLock lock(directory);
  const std::optional<std::string> text = OverlayText(path);
  if (!text) throw std::runtime_error(path.string() + " is not a registry overlay file");
  std::vector<std::string> lines = Lines(*text);
  if (!edit(lines)) return;
  std::string joined;
  for (const std::string& line : lines) joined += line + "\n";
  ReplaceFile(path, joined);
}

}  // namespace

std::vector<PortMapping> PortMappings() {
  std::vector<PortMapping> mappings;
  for (const std::string& file : posix::OverlayFilePaths()) {
    const std::optional<std::string> text = OverlayText(file);
    if (!text) continue;
    posix::RegKey hive = posix::EmptyHive();
    posix::ReadOverlay(*text, hive);
    const posix::RegKey* ports = posix::FindKey(hive, kPortsKey);
    if (!ports) continue;
    const auto marks = SimulatorMarks(Lines(*text));
    for (const posix::RegValue& value : ports->values) {
      if (value.name.empty() || (value.type != w32::REG_SZ && value.type != w32::REG_EXPAND_SZ)) {
        continue;
      }
      std::erase_if(mappings,
                    [&](const PortMapping& m) { return posix::NamesEqual(m.port, value.name); });
      const auto mark = marks.find(value.name);
      mappings.push_back({value.name, posix::StringOfData(value.data), file,
                          mark == marks.end() ? 0 : mark->second});
    }
  }
  return mappings;
}

std::map<int, PortMapping> OverlayPortMappings() {
  std::map<int, PortMapping> numbered;
  const std::regex comPort("^COM([1-9][0-9]{0,2})$", std::regex::icase);
  for (const PortMapping& mapping : PortMappings()) {
    std::smatch match;
    if (std::regex_match(mapping.port, match, comPort)) {
      numbered.emplace(std::stoi(match[1]), mapping);
    }
  }
  return numbered;
}

std::string UserOverlayFile() {
  const char* overlay = std::getenv("TESSEL_REGISTRY");
  if (overlay && *overlay) return overlay;
  const std::string user = posix::UserOverlayPath();
  if (user.empty()) {
    throw std::runtime_error("no home directory for the registry overlay; set TESSEL_REGISTRY");
  }
  return user;
}

void MapPort(const std::string& file, const std::string& port, const std::string& device) {
  CheckText(port, "a port name");
  CheckText(device, "a device");
  EditLines(file, [&](std::vector<std::string>& lines) {
    InsertMapping(lines, RemoveMappings(lines, port).insertAt, port, device);
    return true;
  });
}

bool UnmapPort(const std::string& file, const std::string& port) {
  CheckText(port, "a port name");
  bool removed = false;
  EditLines(file, [&](std::vector<std::string>& lines) {
    removed = RemoveMappings(lines, port).removed;
    return removed;
  });
  return removed;
}

std::string SimulatorRecord(const std::string& port, const std::string& device) {
  return std::string(kPortsSection) + "\n" + MappingLine(port, device) + "\n" + Mark(getpid()) +
         "\n";
}

SimulatorMapping::SimulatorMapping(std::string file, std::string port, const std::string& device)
    : file_(std::move(file)), port_(std::move(port)) {
  CheckText(port_, "a port name");
  CheckText(device, "a device");
  EditLines(file_, [&](std::vector<std::string>& lines) {
    const std::vector<std::string> record = Lines(SimulatorRecord(port_, device));
    lines.insert(lines.end(), record.begin(), record.end());
    return true;
  });
}

SimulatorMapping::~SimulatorMapping() {
  try {
    EditLines(file_, [this](std::vector<std::string>& lines) {
      return RemoveMarked(lines, port_, getpid());
    });
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "tessel: the mapping stays in %s: %s\n", file_.c_str(), failure.what());
  }
}

}  // namespace tool
