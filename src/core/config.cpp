// The configuration services: where the configuration file is, and typed
// reads of its keys.  The file is read afresh on every call; it is small, and
// another process may rewrite it at any time.
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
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

// The decoded value of key (followed by the index in decimal, when there is
// one), or nothing when the file, the section or the key is missing.
ViStatus LookUp(const char* file, const char* section, const char* key,
                std::optional<ViUInt16> index, std::optional<std::string>* value) {
  if (!file || !section || !key) return VI_ERROR_INV_PARAMETER;
  std::optional<std::string> text;
  const ViStatus status = ReadFile(file, &text);
  if (!text) return status;
  const std::string name = index ? key + std::to_string(*index) : std::string(key);
  *value = IniFile(*text).Find(section, name);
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
