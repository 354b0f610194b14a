// The configuration file on Windows: visa.ini in the user's roaming
// application data unless TESSEL_CONF names one.  As on POSIX every public
// call checks the file at its first look-up; it is parsed once and the parse
// reused until the file changes, which its identity (volume and file index),
// size and write time tell.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "config_platform.h"
#include "environment.h"
#include "ini_reader.h"

namespace core {

namespace {

// A bigger file is no configuration file; refusing it keeps a wrong
// TESSEL_CONF from costing memory and time.
constexpr std::uint64_t kMaxFileSize = 1 << 20;
constexpr const char* kTooLarge = "larger than 1 MiB";

// A file changed this short a time ago may change again without its size or
// write time changing (they are coarse), so until it is older its text is
// read again at every look-up, and parsed again only when it differs.
constexpr std::uint64_t kTimestampGrain = 2 * 10000000ULL;  // in 100 ns

struct FileVersion {
  DWORD volume;
  DWORD indexHigh;
  DWORD indexLow;
  std::uint64_t size;
  std::uint64_t written;

  bool operator==(const FileVersion&) const = default;
};

std::uint64_t Ticks(const FILETIME& time) {
  return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

FileVersion VersionOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow,
          (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow,
          Ticks(info.ftLastWriteTime)};
}

bool RecentlyChanged(const FileVersion& version) {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return version.written + kTimestampGrain > Ticks(now);
}

bool IsMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

std::string SystemMessage(DWORD error) {
  return std::system_category().message(static_cast<int>(error));
}

// An open file handle, closed when it goes.
class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// The text of the file up to one byte more than kMaxFileSize; false on a
// read error.
bool ReadText(HANDLE file, std::string* text) {
  char block[8192];
  while (text->size() <= kMaxFileSize) {
    DWORD count = 0;
    if (!ReadFile(file, block, sizeof block, &count, nullptr)) return false;
    if (count == 0) return true;
    text->append(block, count);
  }
  return true;
}

// The last configuration file read and its parse, shared by every thread.
class ParsedFile {
 public:
  // The parse of the file at path: null when there is no such file.  Only
  // a file on a disk is opened: a device name (COM1, NUL, \\.\...) could
  // have effects or block, a directory is no file.
  ViStatus Get(const char* path, std::shared_ptr<const IniFile>* ini) {
    std::lock_guard lock(mutex_);
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD error = GetLastError();
      if (IsMissing(error)) return VI_SUCCESS;
      return Refuse(path, "cannot read it: " + SystemMessage(error));
    }
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) {
      return Refuse(path, "not a regular file");
    }
    FileHandle file(CreateFileA(path, GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (file.get() == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(file.get(), &info)) {
      const DWORD error = GetLastError();
      if (IsMissing(error)) return VI_SUCCESS;
      return Refuse(path, "cannot read it: " + SystemMessage(error));
    }
    if (GetFileType(file.get()) != FILE_TYPE_DISK) return Refuse(path, "not a regular file");
    const FileVersion version = VersionOf(info);
    if (version.size > kMaxFileSize) return Refuse(path, kTooLarge);
    if (ini_ && path_ == path && version_ == version && !RecentlyChanged(version)) {
      *ini = ini_;
      return VI_SUCCESS;
    }
    return Read(file.get(), path, version, ini);
  }

 private:
  ViStatus Read(HANDLE file, const char* path, const FileVersion& version,
                std::shared_ptr<const IniFile>* ini) {
    std::string text;
    if (!ReadText(file, &text)) return VI_ERROR_FILE_IO;
    if (text.size() > kMaxFileSize) return Refuse(path, kTooLarge);
    if (!ini_ || path_ != path || text_ != text) {
      ini_ = std::make_shared<const IniFile>(text);
      text_ = std::move(text);
      path_ = path;
    }
    version_ = version;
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
  const char* appData = tessel_env::NonEmptyEnv("APPDATA");
  return appData ? std::string(appData) + "\\Tessel\\visa.ini" : std::string();
}

ViStatus ParseConfigFile(const char* path, std::shared_ptr<const IniFile>* ini) {
  static ParsedFile parsed;
  return parsed.Get(path, ini);
}

}  // namespace core
