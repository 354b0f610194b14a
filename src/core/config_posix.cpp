// The configuration file on POSIX: visa.ini in the user's configuration
// directory unless TESSEL_CONF names one.  The parse is reused while the
// file's identity (device and inode), size and time stamps stay the same.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "config_platform.h"
#include "environment.h"
#include "file_descriptor.h"
#include "ini_reader.h"

namespace core {

namespace {

// A bigger file is no configuration file; refusing it keeps a wrong
// TESSEL_CONF from costing memory and time.
constexpr off_t kMaxFileSize = 1 << 20;

// A file changed this short a time ago may change again without its size or
// time stamps changing (they are coarse), so until it is older its text is
// read again at every look-up, and parsed again only when it differs.
constexpr auto kTimestampGrain = std::chrono::seconds(2);

struct FileVersion {
  dev_t device;
  ino_t inode;
  off_t size;
  std::int64_t modifiedNs;
  std::int64_t changedNs;

  bool operator==(const FileVersion&) const = default;
};

std::int64_t Nanoseconds(const timespec& time) {
  return std::int64_t{time.tv_sec} * 1000000000 + time.tv_nsec;
}

FileVersion VersionOf(const struct stat& status) {
  return {status.st_dev, status.st_ino, status.st_size, Nanoseconds(status.st_mtim),
          Nanoseconds(status.st_ctim)};
}

// Modified or changed (a rename, time stamps set back) within the grain.
bool RecentlyChanged(const FileVersion& version) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const std::int64_t since =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now - kTimestampGrain).count();
  return version.modifiedNs > since || version.changedNs > since;
}

constexpr const char* kTooLarge = "larger than 1 MiB";

// Why what stat found is not read as the configuration file (a device may
// have side effects on open, a FIFO blocks), or null.
const char* Unreadable(const struct stat& status) {
  if (!S_ISREG(status.st_mode)) return "not a regular file";
  return status.st_size > kMaxFileSize ? kTooLarge : nullptr;
}

// The text of a regular file up to one byte more than kMaxFileSize, read
// after signals too; false on a read error.
bool ReadText(int fd, std::string* text) {
  char block[8192];
  while (text->size() <= static_cast<size_t>(kMaxFileSize)) {
    const ssize_t count = read(fd, block, sizeof block);
    if (count == 0) return true;
    if (count < 0 && errno != EINTR) return false;
    if (count > 0) text->append(block, static_cast<size_t>(count));
  }
  return true;
}

// The last configuration file read and its parse, shared by every thread.
class ParsedFile {
 public:
  // The parse of the file at path: null when there is no such file.
  ViStatus Get(const char* path, std::shared_ptr<const IniFile>* ini) {
    std::lock_guard lock(mutex_);
    struct stat status {};
    if (stat(path, &status) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return VI_SUCCESS;
      return Refuse(path, std::string("cannot read it: ") + std::strerror(errno));
    }
    if (const char* problem = Unreadable(status)) return Refuse(path, problem);
    const FileVersion version = VersionOf(status);
    if (ini_ && path_ == path && version_ == version && !RecentlyChanged(version)) {
      *ini = ini_;
      return VI_SUCCESS;
    }
    return Read(path, ini);
  }

 private:
  // Opened without blocking and checked again, so a FIFO put in the file's
  // place after the look above never hangs the caller.
  ViStatus Read(const char* path, std::shared_ptr<const IniFile>* ini) {
    FileDescriptor file(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (file.get() < 0 || fstat(file.get(), &status) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return VI_SUCCESS;
      return Refuse(path, std::string("cannot read it: ") + std::strerror(errno));
    }
    if (const char* problem = Unreadable(status)) return Refuse(path, problem);
    std::string text;
    if (!ReadText(file.get(), &text)) return VI_ERROR_FILE_IO;
    if (text.size() > static_cast<size_t>(kMaxFileSize)) return Refuse(path, kTooLarge);
    if (!ini_ || path_ != path || text_ != text) {
      ini_ = std::make_shared<const IniFile>(text);
      text_ = std::move(text);
      path_ = path;
    }
    version_ = VersionOf(status);
    refusal_.clear();
    *ini = ini_;
    return VI_SUCCESS;
  }

  // Says once why the file is not read: the look-ups give their defaults.
  ViStatus Refuse(const char* path, const std::string& reason) {
    const std::string message =
        std::string("tessel: configuration file ") + path + ": " + reason + ", ignored\n";
    if (message != refusal_) std::fputs(message.c_str(), stderr);
    refusal_ = message;
    return VI_ERROR_FILE_ACCESS;
  }

  std::mutex mutex_;
  std::string path_;
  FileVersion version_{};
  std::string text_;
  std::shared_ptr<const IniFile> ini_;
  std::string refusal_;  // the last refusal reported
};

}  // namespace

std::string ConfigFilePath() {
  if (const char* conf = tessel_env::NonEmptyEnv("TESSEL_CONF")) return conf;
  return tessel_env::UserConfigFile("visa.ini");
}

ViStatus ParseConfigFile(const char* path, std::shared_ptr<const IniFile>* ini) {
  static ParsedFile parsed;
  return parsed.Get(path, ini);
}

}  // namespace core
