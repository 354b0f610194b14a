/*
 * Searches and edits a tree of keys held by value, each key owning its values and subkeys in
 * vectors. Text becomes a KeyPath first, with its root name put in full, and the path functions
 * then walk that path one name at a time from the hive's root. Subkeys must be added through
 * SubkeyAdding to stay sorted. Pointers and references into the tree last only until the vector
 * holding their target changes.
 */
#include "posix/registry_hive.h"

#include <algorithm>
#include <array>
#include <utility>

namespace w32::posix {

namespace {

char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

struct RootKey {
  std::string_view name;
  std::string_view abbreviation;
};
constexpr std::array<RootKey, 2> kRootKeys{
    {{"HKEY_LOCAL_MACHINE", "HKLM"}, {"HKEY_CURRENT_USER", "HKCU"}}};

// Scans in order, since values are unsorted; gives the end iterator when nothing matches.
template <typename Items>
auto FindNamed(Items& items, std::string_view name) {
  return std::find_if(items.begin(), items.end(),
                      [&](const auto& item) { return NamesEqual(item.name, name); });
}

}  // namespace

bool NamesEqual(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return Upper(x) == Upper(y); });
}

// Compares as unsigned char so that bytes above 0x7F sort after ASCII even where char is signed.
// Two names with neither less than the other are exactly those NamesEqual accepts, which
// SubkeyAdding relies on.
bool NameLess(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(Upper(x)) < static_cast<unsigned char>(Upper(y));
  });
}

bool TakeNamePrefix(std::string_view& text, std::string_view prefix) {
  if (text.size() < prefix.size() || !NamesEqual(text.substr(0, prefix.size()), prefix)) {
    return false;
  }
  text.remove_prefix(prefix.size());
  return true;
}

const RegKey* RegKey::FindSubkey(std::string_view subkeyName) const {
  auto found = FindNamed(subkeys, subkeyName);
  return found == subkeys.end() ? nullptr : &*found;
}

const RegValue* RegKey::FindValue(std::string_view valueName) const {
  auto found = FindNamed(values, valueName);
  return found == values.end() ? nullptr : &*found;
}

// The binary search lands on an equal name if there is one, otherwise on the insertion point.
// Inserting may move sibling keys, so earlier references to them become invalid.
RegKey& RegKey::SubkeyAdding(std::string_view subkeyName) {
  auto place = std::lower_bound(
      subkeys.begin(), subkeys.end(), subkeyName,
      [](const RegKey& key, std::string_view name) { return NameLess(key.name, name); });
  if (place != subkeys.end() && NamesEqual(place->name, subkeyName)) return *place;
  return *subkeys.insert(place, RegKey{std::string(subkeyName), {}, {}});
}

void RegKey::SetValue(RegValue value) {
  auto found = FindNamed(values, value.name);
  if (found == values.end()) {
    values.push_back(std::move(value));
  } else {
    found->type = value.type;
    found->data = std::move(value.data);
  }
}

void RegKey::RemoveValue(std::string_view valueName) {
  auto found = FindNamed(values, valueName);
  if (found != values.end()) values.erase(found);
}

// On failure, path keeps the names appended so far.
bool AppendSubkeyPath(KeyPath& path, std::string_view relative) {
  while (!relative.empty()) {
    const std::size_t end = std::min(relative.find('\\'), relative.size());
    if (end > 0) {
      if (path.size() >= kMaxKeyDepth) return false;
      path.emplace_back(relative.substr(0, end));
    }
    // Steps past the separator; the last name has none, so the count is capped. For "A\\B" end is
    // 1, 2 characters go, then "B" gives end 1 and 1 goes.
    relative.remove_prefix(std::min(end + 1, relative.size()));
  }
  return true;
}

std::optional<KeyPath> ParseKeyPath(std::string_view text) {
  KeyPath path;
  if (!AppendSubkeyPath(path, text) || path.empty()) return std::nullopt;
  for (const RootKey& root : kRootKeys) {
    if (NamesEqual(path.front(), root.name) || NamesEqual(path.front(), root.abbreviation)) {
      // EmptyHive stores only full root names, so "hklm" must become "HKEY_LOCAL_MACHINE" for
      // FindKey to match.
      path.front() = root.name;
      return path;
    }
  }
  return std::nullopt;
}

RegKey EmptyHive() {
  RegKey hive;
  for (const RootKey& root : kRootKeys) hive.SubkeyAdding(root.name);
  return hive;
}

const RegKey* FindKey(const RegKey& root, std::span<const std::string> path) {
  const RegKey* key = &root;
  for (const std::string& name : path) {
    key = key->FindSubkey(name);
    if (!key) return nullptr;
  }
  return key;
}

RegKey* FindKey(RegKey& root, std::span<const std::string> path) {
  // Without as_const this overload would call itself forever.
  return const_cast<RegKey*>(FindKey(std::as_const(root), path));
}

RegKey& KeyAdding(RegKey& root, std::span<const std::string> path) {
  RegKey* key = &root;
  // Adding a subkey changes only the current key's own vector, so key stays valid on the way down.
  for (const std::string& name : path) key = &key->SubkeyAdding(name);
  return *key;
}

void RemoveKey(RegKey& root, std::span<const std::string> path) {
  if (path.empty()) return;
  RegKey* parent = FindKey(root, path.first(path.size() - 1));
  if (!parent) return;
  auto found = FindNamed(parent->subkeys, path.back());
  if (found == parent->subkeys.end()) return;
  // The root keys always exist; removing one empties it.
  if (parent == &root) {
    *found = RegKey{found->name, {}, {}};
  } else {
    parent->subkeys.erase(found);
  }
}

std::vector<BYTE> StringData(std::string_view text) {
  std::vector<BYTE> data(text.begin(), text.end());
  data.push_back(0);
  return data;
}

std::vector<BYTE> NumberData(DWORD number) {
  return {BYTE(number), BYTE(number >> 8), BYTE(number >> 16), BYTE(number >> 24)};
}

// Without a NUL the whole data is taken.
std::string StringOfData(const std::vector<BYTE>& data) {
  const auto end = std::find(data.begin(), data.end(), BYTE{0});
  return std::string(data.begin(), end);
}

}  // namespace w32::posix
