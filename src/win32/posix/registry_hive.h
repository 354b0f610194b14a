// The registry hive as a tree of keys, and the paths that name its keys.
// Names compare ignoring ASCII letter case and sort by their upper-case
// form, as Windows orders subkeys.
#ifndef TESSEL_WIN32_POSIX_REGISTRY_HIVE_H
#define TESSEL_WIN32_POSIX_REGISTRY_HIVE_H

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "w32.h"

namespace w32::posix {

bool NamesEqual(std::string_view a, std::string_view b);
bool NameLess(std::string_view a, std::string_view b);
// Takes prefix off the front of text when text starts with it (letter case
// ignored).
bool TakeNamePrefix(std::string_view& text, std::string_view prefix);

struct RegValue {
  std::string name;  // "" is the key's default value
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

struct RegKey {
  std::string name;
  std::vector<RegValue> values;  // in the order they were defined
  std::vector<RegKey> subkeys;   // ordered by NameLess

  const RegKey* FindSubkey(std::string_view subkeyName) const;
  const RegValue* FindValue(std::string_view valueName) const;
  // Existing subkey, or a new empty one in its place in the order.
  RegKey& SubkeyAdding(std::string_view subkeyName);
  // Replaces a value of the same name where it stands, else appends.
  void SetValue(RegValue value);
  void RemoveValue(std::string_view valueName);
};

// Key names from the hive's root: the first is a root key's full name
// ("HKEY_LOCAL_MACHINE"), the rest the subkeys below it.
using KeyPath = std::vector<std::string>;

// Deeper paths are refused (so is anything recursive over the tree bounded).
constexpr std::size_t kMaxKeyDepth = 512;

// "HKEY_LOCAL_MACHINE\A\B" or "HKLM\A\B" (also HKEY_CURRENT_USER/HKCU);
// empty components are skipped.  Nothing for an unknown root, no root, or a
// path deeper than kMaxKeyDepth.
std::optional<KeyPath> ParseKeyPath(std::string_view text);

// Appends the "\"-separated names of relative (empty ones skipped); false
// when the result would be deeper than kMaxKeyDepth.
bool AppendSubkeyPath(KeyPath& path, std::string_view relative);

// The root of the hive holds the root keys.
RegKey EmptyHive();

const RegKey* FindKey(const RegKey& root, std::span<const std::string> path);
RegKey* FindKey(RegKey& root, std::span<const std::string> path);
RegKey& KeyAdding(RegKey& root, std::span<const std::string> path);
// Removes the key with everything below it; a root key is emptied instead.
void RemoveKey(RegKey& root, std::span<const std::string> path);

// Data of string types: the text with the terminating NUL.
std::vector<BYTE> StringData(std::string_view text);
// Data of REG_DWORD: the number's four bytes, lowest first.
std::vector<BYTE> NumberData(DWORD number);
// Data of a string type up to its first NUL.
std::string StringOfData(const std::vector<BYTE>& data);

}  // namespace w32::posix

#endif  // TESSEL_WIN32_POSIX_REGISTRY_HIVE_H
