// The configuration services: where the configuration file is, and typed
// reads of its keys.  Another process may rewrite the file at any time, so
// every call looks at the file again; its parsed content is reused while
// the file is the one parsed, unchanged (a search reads hundreds of keys).
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "environment.h"
#include "ini_reader.h"
#include "services.h"

namespace core {

namespace {

constexpr size_t kTextSize = 256;

std::string HomeDirectory() {
  if (const char* home = NonEmptyEnv("HOME")) return home;
  char buffer[4096];
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) != 0 || !found) return {};
  return found->pw_dir ? found->pw_dir : "";
}

// TESSEL_CONF, else visa.ini in the user's configuration directory.  A
// relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules say.
std::string ConfigFilePath() {
  if (const char* conf = NonEmptyEnv("TESSEL_CONF")) return conf;
  const char* xdg = NonEmptyEnv("XDG_CONFIG_HOME");
  std::string base;
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    const std::string home = HomeDirectory();
    if (home.empty()) return {};
    base = home + "/.config";
  }
  return base + "/tessel/visa.ini";
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The whole file; nothing when it does not exist, which is not a failure.
ViStatus ReadFile(const char* path, std::optional<std::string>* text) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
  if (!file) return errno == ENOENT || errno == ENOTDIR ? VI_SUCCESS : VI_ERROR_FILE_ACCESS;
  std::string content;
  char block[4096];
  size_t count;
  while ((count = std::fread(block, 1, sizeof block, file.get())) > 0) content.append(block, count);
  if (std::ferror(file.get())) return VI_ERROR_FILE_IO;
  *text = std::move(content);
  return VI_SUCCESS;
}

// What tells one content of a file from another without reading it.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
  }
};

// File times advance in steps of the kernel's clock tick, so a file changed
// in place within a tick of an earlier change can keep its times and size.
// A parse is reused only for a file whose last change lay this long before
// the parse, when any later change must show in its times.
constexpr std::int64_t kSettledNs = 50'000'000;

std::int64_t Nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

struct ParsedFile {
  std::string path;
  FileIdentity identity;
  std::shared_ptr<const IniFile> content;
};

std::mutex parsedLock;
ParsedFile parsed;  // the last file parsed, when it had settled

std::optional<FileIdentity> IdentityOf(const char* path) {
  struct stat facts {};
  if (stat(path, &facts) != 0) return std::nullopt;
  return FileIdentity{facts.st_dev, facts.st_ino, facts.st_size, facts.st_mtim, facts.st_ctim};
}

std::shared_ptr<const IniFile> ReusableParse(const char* path, const FileIdentity& identity) {
  std::lock_guard lock(parsedLock);
  if (parsed.content && parsed.path == path && parsed.identity == identity) return parsed.content;
  return nullptr;
}

void KeepParse(const char* path, const FileIdentity& identity,
               std::shared_ptr<const IniFile> content) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t lastChange =
      std::max(Nanoseconds(identity.modified), Nanoseconds(identity.changed));
  if (Nanoseconds(now) - lastChange < kSettledNs) return;
  std::lock_guard lock(parsedLock);
  parsed = ParsedFile{path, identity, std::move(content)};
}

// The parsed file; nothing when it does not exist, which is not a failure.
ViStatus ParsedContent(const char* path, std::shared_ptr<const IniFile>* content) {
  const auto before = IdentityOf(path);
  if (before) {
    if (auto reused = ReusableParse(path, *before)) {
      *content = std::move(reused);
      return VI_SUCCESS;
    }
  }
  std::optional<std::string> text;
  const ViStatus status = ReadFile(path, &text);
  if (!text) return status;
  auto fresh = std::make_shared<const IniFile>(*text);
  // Kept only when the file read was the one looked at.
  if (before && IdentityOf(path) == before) KeepParse(path, *before, fresh);
  *content = std::move(fresh);
  return status;
}

// The decoded value of key (followed by the index in decimal, when there is
// one), or nothing when the file, the section or the key is missing.
ViStatus LookUp(const char* file, const char* section, const char* key,
                std::optional<ViUInt16> index, std::optional<std::string>* value) {
  if (!file || !section || !key) return VI_ERROR_INV_PARAMETER;
  std::shared_ptr<const IniFile> content;
  const ViStatus status = ParsedContent(file, &content);
  if (!content) return status;
  const std::string name = index ? key + std::to_string(*index) : std::string(key);
  *value = content->Find(section, name);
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

}  // namespace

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

ViStatus CfgGetIndexedStr(const char* file, const char* section, const char* key, ViUInt16 index,
                          const char* defaultValue, char value[256]) {
  if (!value) return VI_ERROR_INV_PARAMETER;
  std::optional<std::string> text;
  const ViStatus status = LookUp(file, section, key, index, &text);
  CopyText(text.value_or(defaultValue ? defaultValue : ""), value);
  return status;
}

}  // namespace core
