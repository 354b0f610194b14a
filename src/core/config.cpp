// The configuration services: where the configuration file is, and typed
// reads of its keys.  Another process may rewrite the file at any time, so
// every public call checks it at its first look-up; it is parsed once and
// the parse reused until the file changes.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "aliases.h"
#include "config_look.h"
#include "config_platform.h"
#include "ini_reader.h"
#include "services.h"

namespace core {

namespace {

constexpr size_t kTextSize = 256;

thread_local CallConfigLook* innermostCall = nullptr;

// The parse of the file at path: the call's own look when it has taken one.
ViStatus Parse(const char* path, std::shared_ptr<const IniFile>* ini) {
  CallConfigLook* call = CallConfigLook::Current();
  if (call != nullptr && call->taken && call->path == path) {
    *ini = call->ini;
    return call->status;
  }
  const ViStatus status = ParseConfigFile(path, ini);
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

ViStatus CfgGetVersion(const char* file, ViUInt32* version) {
  if (!file || !version) return VI_ERROR_INV_PARAMETER;
  std::shared_ptr<const IniFile> ini;
  const ViStatus status = Parse(file, &ini);
  *version = ini ? ini->Version() : 0;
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
