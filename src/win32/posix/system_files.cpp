#include "posix/system_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <memory>

namespace w32::posix {

namespace {

std::string Below(const char* variable, const char* standard, std::string_view relative) {
  const char* root = std::getenv(variable);
  std::string path = root && *root ? root : standard;
  path += '/';
  path += relative;
  return path;
}

std::string_view Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

std::optional<unsigned> ParseDecimal(std::string_view digits) {
  unsigned number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return number;
}

std::string SysfsPath(std::string_view relative) {
  return Below("TESSEL_SYSFS_ROOT", "/sys", relative);
}

std::string ProcPath(std::string_view relative) {
  return Below("TESSEL_PROC_ROOT", "/proc", relative);
}

std::string DevPath(std::string_view relative) {
  return Below("TESSEL_DEV_ROOT", "/dev", relative);
}

std::string EtcPath(std::string_view relative) {
  return Below("TESSEL_ETC_ROOT", "/etc", relative);
}

std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t maxSize) {
  // Non-blocking, so a FIFO in the place of a file cannot stop us at open.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat status {};
  std::optional<std::string> text;
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    text.emplace();
    char buffer[4096];
    ssize_t count;
    while (text && text->size() <= maxSize && ((count = read(fd, buffer, sizeof buffer)) != 0)) {
      if (count > 0) {
        text->append(buffer, static_cast<std::size_t>(count));
      } else if (errno != EINTR) {
        text.reset();
      }
    }
    if (text && text->size() > maxSize) text.reset();
  }
  close(fd);
  if (text) *text = std::string(Trimmed(*text));
  return text;
}

std::optional<std::string> LinkTarget(const std::string& path) {
  char target[PATH_MAX];
  const ssize_t length = readlink(path.c_str(), target, sizeof target);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return std::nullopt;
  return std::string(target, static_cast<std::size_t>(length));
}

std::optional<std::string> LinkTargetName(const std::string& path) {
  const std::optional<std::string> target = LinkTarget(path);
  if (!target) return std::nullopt;
  std::string_view text = *target;
  while (text.size() > 1 && text.ends_with('/')) text.remove_suffix(1);
  const auto slash = text.rfind('/');
  if (slash != std::string_view::npos) text.remove_prefix(slash + 1);
  if (text.empty() || text == "." || text == ".." || text == "/") return std::nullopt;
  return std::string(text);
}

std::optional<std::string> ResolvedPath(const std::string& path) {
  // realpath gives up on a circle of links (ELOOP) instead of following it.
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

std::vector<std::string> DirectoryEntries(const std::string& path) {
  std::vector<std::string> names;
  DIR* directory = opendir(path.c_str());
  if (!directory) return names;
  while (const dirent* entry = readdir(directory)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  closedir(directory);
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<dev_t> ParseDeviceNumber(std::string_view text) {
  text = Trimmed(text);
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto major = ParseDecimal(text.substr(0, colon));
  const auto minor = ParseDecimal(text.substr(colon + 1));
  if (!major || !minor) return std::nullopt;
  return makedev(*major, *minor);
}

}  // namespace w32::posix
