// The configuration services on Windows: the file is visa.ini in the user's
// roaming application data unless TESSEL_CONF names one.  As on POSIX every
// public call checks the file at its first look-up; it is parsed once and
// the parse reused until the file changes, which its identity (volume and
// file index), size and write time tell.
#include <windows.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "aliases.h"
#include "config_look.h"
#include "environment.h"
#include "ini_reader.h"
#include "services.h"

namespace core {

namespace {

constexpr size_t kTextSize = 256;

std::string ConfigFilePath() {
  if (const char* conf = tessel_env::NonEmptyEnv("TESSEL_CONF")) return conf;
  const char* appData = tessel_env::NonEmptyEnv("APPDATA");
  return appData ? std::string(appData) + "\\Tessel\\visa.ini" : std::string();
}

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

ParsedFile& TheParsedFile() {
  static ParsedFile parsed;
  return parsed;
}

thread_local CallConfigLook* innermostCall = nullptr;

// The parse of the file at path: the call's own look when it has taken one.
ViStatus Parse(const char* path, std::shared_ptr<const IniFile>* ini) {
  CallConfigLook* call = CallConfigLook::Current();
  if (call != nullptr && call->taken && call->path == path) {
    *ini = call->ini;
    return call->status;
  }
  const ViStatus status = TheParsedFile().Get(path, ini);
  if (call != nullptr) {
    call->path = path;
    call->ini = *ini;
    call->status = status;
    call->taken = true;
  }
  return status;
}

// The decoded value of key (followed by the index in decimal, when there is
// one), or nothing when the file, the section or the key is missing.
ViStatus LookUp(const char* file, const char* section, const char* key,
                std::optional<ViUInt16> index, std::optional<std::string>* value) {
  if (!file || !section || !key) return VI_ERROR_INV_PARAMETER;
  std::shared_ptr<const IniFile> ini;
  const ViStatus status = Parse(file, &ini);
  if (!ini) return status;
  const std::string name = index ? key + std::to_string(*index) : std::string(key);
  *value = ini->Find(section, name);
  return VI_SUCCESS;
}

// A value that is not a plain decimal number of the type's range gives the
// default; the default is also what a failed read leaves in place.
template <typename Number>
ViStatus GetNumber(const char* file, const char* section, const char* key,
                   std::optional<ViUInt16> index, Number defaultValue, Number* value) {
  if (!value) return VI_ERROR_INV_PARAMETER;
  *value = defaultValue;
  std::optional<std::string> text;
  const ViStatus status = LookUp(file, section, key, index, &text);
  if (!text) return status;
  Number parsed = 0;
  const char* end = text->data() + text->size();
  const auto [stop, error] = std::from_chars(text->data(), end, parsed);
  if (error == std::errc() && stop == end) *value = parsed;
  return status;
}

void CopyText(const std::string& text, char out[kTextSize]) {
  const size_t length = std::min(text.size(), kTextSize - 1);
  std::memcpy(out, text.data(), length);
  out[length] = '\0';
}

constexpr const char* kAliasSection = "ALIASES";

// The two fields of 'ALIAS','RESOURCE', both not empty; nothing for any
// other text.
std::optional<Alias> SplitAlias(std::string_view text) {
  if (text.size() < 2 || text.front() != '\'' || text.back() != '\'') return std::nullopt;
  text = text.substr(1, text.size() - 2);
  const std::size_t comma = text.find("','");
  if (comma == std::string_view::npos || comma == 0 || comma + 3 == text.size()) {
    return std::nullopt;
  }
  const std::string_view resource = text.substr(comma + 3);
  if (resource.find('\'') != std::string_view::npos) return std::nullopt;
  return Alias{std::string(text.substr(0, comma)), std::string(resource)};
}

}  // namespace

std::optional<Alias> FindAlias(const char* name) {
  char path[kTextSize];
  if (!name || CfgGetFilePath(path) != VI_SUCCESS) return std::nullopt;
  std::shared_ptr<const IniFile> ini;
  Parse(path, &ini);
  if (!ini) return std::nullopt;
  ViUInt16 count = 0;
  GetNumber(path, kAliasSection, "NumAliases", std::nullopt, ViUInt16{0}, &count);
  // A count far beyond the keys present costs no look-ups.
  const unsigned end = std::min<unsigned>(count, ini->IndexEnd(kAliasSection));
  for (unsigned i = 0; i < end; ++i) {
    const std::optional<std::string> text = ini->Find(kAliasSection, "Alias" + std::to_string(i));
    const auto alias = text ? SplitAlias(*text) : std::nullopt;
    if (alias && StrEqual(alias->alias.c_str(), name)) return alias;
  }
  return std::nullopt;
}

CallConfigLook::CallConfigLook() : outer_(innermostCall) {
  innermostCall = this;
}

CallConfigLook::~CallConfigLook() {
  innermostCall = outer_;
}

CallConfigLook* CallConfigLook::Current() {
  return innermostCall;
}

void CallConfigLook::ForgetAll() {
  for (CallConfigLook* call = innermostCall; call != nullptr; call = call->outer_) {
    call->taken = false;
    call->ini.reset();
  }
}

void CfgChanged() {
  CallConfigLook::ForgetAll();
}

ViStatus CfgGetFilePath(char path[256]) {
  if (!path) return VI_ERROR_INV_PARAMETER;
  path[0] = '\0';
  // A path that does not fit is refused: a cut one would name another file.
  const std::string found = ConfigFilePath();
  if (found.empty() || found.size() >= kTextSize) return VI_ERROR_FILE_ACCESS;
  CopyText(found, path);
  return VI_SUCCESS;
}

ViStatus CfgGetU16(const char* file, const char* section, const char* key, ViUInt16 defaultValue,
                   ViUInt16* value) {
  return GetNumber(file, section, key, std::nullopt, defaultValue, value);
}

ViStatus CfgGetIndexedU16(const char* file, const char* section, const char* key, ViUInt16 index,
                          ViUInt16 defaultValue, ViUInt16* value) {
  return GetNumber(file, section, key, std::optional(index), defaultValue, value);
}

ViStatus CfgGetIndexedU32(const char* file, const char* section, const char* key, ViUInt16 index,
                          ViUInt32 defaultValue, ViUInt32* value) {
  return GetNumber(file, section, key, std::optional(index), defaultValue, value);
}

ViStatus CfgGetIndexEnd(const char* file, const char* section, ViUInt32* end) {
  if (!file || !section || !end) return VI_ERROR_INV_PARAMETER;
  *end = 0;
  std::shared_ptr<const IniFile> ini;
  const ViStatus status = Parse(file, &ini);
  if (ini) *end = ini->IndexEnd(section);
  return status;
}

ViStatus CfgGetIndexedStr(const char* file, const char* section, const char* key, ViUInt16 index,
                          const char* defaultValue, char value[256]) {
  if (!value) return VI_ERROR_INV_PARAMETER;
  std::optional<std::string> text;
  const ViStatus status = LookUp(file, section, key, index, &text);
  CopyText(text.value_or(defaultValue ? defaultValue : ""), value);
  return status;
}

}  // namespace core
