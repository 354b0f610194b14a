#include "port_mappings.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <stdexcept>
#include <thread>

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

// The file's lines without the port's mapping and, when device is given,
// with the new one at the end of the first Ports section (a section of its
// own at the end when there is none).  Every other line stays as it is.
struct Edited {
  std::vector<std::string> lines;
  bool removed = false;
};

Edited Edit(const std::string& text, const std::string& port,
            const std::optional<std::string>& device) {
  Edited edited;
  std::optional<std::size_t> insertAt;
  bool inPorts = false;
  bool inFirstPorts = false;
  for (const std::string& line : Lines(text)) {
    const posix::OverlayLine kind = posix::ClassifyOverlayLine(line);
    if (kind.kind == posix::OverlayLine::Kind::Section) {
      inPorts = IsPortsKey(kind.section);
      inFirstPorts = inPorts && !insertAt;
    } else if (inPorts && kind.kind == posix::OverlayLine::Kind::Value &&
               posix::NamesEqual(kind.valueName, port)) {
      edited.removed = true;
      continue;
    }
    edited.lines.push_back(line);
    if (inFirstPorts && kind.kind != posix::OverlayLine::Kind::Other) {
      insertAt = edited.lines.size();
    }
  }
  if (!device) return edited;
  const std::string mapping =
      posix::QuoteOverlayString(port) + "=" + posix::QuoteOverlayString(*device);
  if (insertAt) {
    edited.lines.insert(edited.lines.begin() + static_cast<std::ptrdiff_t>(*insertAt), mapping);
  } else {
    edited.lines.push_back(kPortsSection);
    edited.lines.push_back(mapping);
  }
  return edited;
}

// Edits the file under the lock of its directory; whether a mapping of the
// port was there.
bool Rewrite(const std::string& file, const std::string& port,
             const std::optional<std::string>& device) {
  CheckText(port, "a port name");
  if (device) CheckText(*device, "a device");
  std::error_code error;
  // A link (dotfiles kept elsewhere) stays a link: its target is edited.
  const fs::path path = fs::is_symlink(file, error) ? fs::canonical(file) : fs::path(file);
  const fs::path directory = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  fs::create_directories(directory, error);
  const DirectoryLock lock(directory);
  const std::optional<std::string> text = OverlayText(path);
  if (!text) throw std::runtime_error(path.string() + " is not a registry overlay file");
  const Edited edited = Edit(*text, port, device);
  if (!device && !edited.removed) return false;
  std::string joined;
  for (const std::string& line : edited.lines) joined += line + "\n";
  ReplaceFile(path, joined);
  return edited.removed;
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
    for (const posix::RegValue& value : ports->values) {
      if (value.name.empty() || (value.type != w32::REG_SZ && value.type != w32::REG_EXPAND_SZ)) {
        continue;
      }
      std::erase_if(mappings,
                    [&](const PortMapping& m) { return posix::NamesEqual(m.port, value.name); });
      mappings.push_back({value.name, posix::StringOfData(value.data), file});
    }
  }
  return mappings;
}

std::map<int, std::string> OverlayPortMappings() {
  std::map<int, std::string> numbered;
  const std::regex comPort("^COM([1-9][0-9]{0,2})$", std::regex::icase);
  for (const PortMapping& mapping : PortMappings()) {
    std::smatch match;
    if (std::regex_match(mapping.port, match, comPort)) {
      numbered.emplace(std::stoi(match[1]), mapping.device);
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
  Rewrite(file, port, device);
}

bool UnmapPort(const std::string& file, const std::string& port) {
  return Rewrite(file, port, std::nullopt);
}

}  // namespace tool
