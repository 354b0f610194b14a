// The registry functions over the hive.  A key handle stands for a key path,
// not a node: the hive is rebuilt whenever the overlay file changes, and a
// handle then finds its key again by name (or ERROR_KEY_DELETED when it went).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "posix/handle_table.h"
#include "posix/registry_store.h"
#include "posix/registry_system.h"
#include "w32.h"

namespace w32 {

namespace {

using posix::FindKey;
using posix::HiveView;
using posix::KeyPath;
using posix::RegKey;
using posix::RegValue;

// An open key: the path it stands for.  Open keys live in the handle table
// beside the kernel objects, so a closed or made-up key is refused as any
// handle is; the predefined keys are not multiples of 4 and never in it.
class OpenKey final : public posix::KernelObject {
 public:
  explicit OpenKey(KeyPath path) : path(std::move(path)) {}
  const KeyPath path;
};

HANDLE AsHandle(HKEY key) {
  return reinterpret_cast<HANDLE>(key);
}

// Without setting the last error: the registry functions leave it alone.
std::shared_ptr<OpenKey> FindOpenKey(HKEY key) {
  return std::dynamic_pointer_cast<OpenKey>(posix::FindHandle(AsHandle(key)));
}

bool IsPredefined(HKEY key) {
  return key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER;
}

std::optional<KeyPath> PathOf(HKEY key) {
  if (key == HKEY_LOCAL_MACHINE) return KeyPath{"HKEY_LOCAL_MACHINE"};
  if (key == HKEY_CURRENT_USER) return KeyPath{"HKEY_CURRENT_USER"};
  const auto open = FindOpenKey(key);
  if (!open) return std::nullopt;
  return open->path;
}

DWORD SizeOf(std::size_t size) {
  return static_cast<DWORD>(size);
}

// Runs use(key, view) on the key hKey stands for, with the hive locked.
template <typename Use>
LONG WithKey(HKEY hKey, Use use) {
  const std::optional<KeyPath> path = PathOf(hKey);
  if (!path) return ERROR_INVALID_HANDLE;
  const HiveView view;
  const RegKey* key = FindKey(view.Root(), *path);
  if (!key) return ERROR_KEY_DELETED;
  return use(*key, view);
}

// Copies text and its NUL into a buffer of size characters.
bool CopyName(std::string_view text, LPSTR buffer, DWORD size) {
  if (size < text.size() + 1) return false;
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return true;
}

LONG CopyData(const RegValue& value, DWORD* type, BYTE* data, DWORD* dataSize) {
  if (type) *type = value.type;
  if (!dataSize) return ERROR_SUCCESS;
  const DWORD room = *dataSize;
  *dataSize = SizeOf(value.data.size());
  if (!data) return ERROR_SUCCESS;
  if (room < value.data.size()) return ERROR_MORE_DATA;
  std::copy(value.data.begin(), value.data.end(), data);
  return ERROR_SUCCESS;
}

FILETIME FileTimeOf(std::chrono::system_clock::time_point time) {
  // FILETIME counts from 1601, 11644473600 s before the POSIX epoch.
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  const std::int64_t ticks =
      std::chrono::duration_cast<Ticks>(time.time_since_epoch()).count() + 116444736000000000LL;
  return {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

template <typename Items, typename Size>
DWORD Longest(const Items& items, Size size) {
  std::size_t longest = 0;
  for (const auto& item : items) longest = std::max(longest, size(item));
  return SizeOf(longest);
}

}  // namespace

LONG RegOpenKeyExA(HKEY hKey, LPCSTR subKey, DWORD, REGSAM, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::optional<KeyPath> path = PathOf(hKey);
  if (!path) return ERROR_INVALID_HANDLE;
  const KeyPath base = *path;
  if (subKey && !posix::AppendSubkeyPath(*path, subKey)) return ERROR_FILE_NOT_FOUND;
  if (posix::IsDeviceMapPath(*path)) posix::RescanSystemPorts();
  {
    const HiveView view;
    if (!FindKey(view.Root(), base)) return ERROR_KEY_DELETED;
    if (!FindKey(view.Root(), *path)) return ERROR_FILE_NOT_FOUND;
  }
  *result =
      reinterpret_cast<HKEY>(posix::InsertHandle(std::make_shared<OpenKey>(std::move(*path))));
  return ERROR_SUCCESS;
}

LONG RegQueryInfoKeyA(HKEY hKey, LPSTR className, DWORD* classNameSize, DWORD* reserved,
                      DWORD* subKeys, DWORD* maxSubKeyLen, DWORD* maxClassLen, DWORD* values,
                      DWORD* maxValueNameLen, DWORD* maxValueLen, DWORD* securityDescriptorSize,
                      FILETIME* lastWriteTime) {
  if (reserved || (className && !classNameSize)) return ERROR_INVALID_PARAMETER;
  return WithKey(hKey, [&](const RegKey& key, const HiveView& view) -> LONG {
    // Keys have no class: its name is "".
    if (className && !CopyName("", className, *classNameSize)) return ERROR_MORE_DATA;
    if (classNameSize) *classNameSize = 0;
    if (subKeys) *subKeys = SizeOf(key.subkeys.size());
    if (maxSubKeyLen) {
      *maxSubKeyLen = Longest(key.subkeys, [](const RegKey& k) { return k.name.size(); });
    }
    if (maxClassLen) *maxClassLen = 0;
    if (values) *values = SizeOf(key.values.size());
    if (maxValueNameLen) {
      *maxValueNameLen = Longest(key.values, [](const RegValue& v) { return v.name.size(); });
    }
    if (maxValueLen) {
      *maxValueLen = Longest(key.values, [](const RegValue& v) { return v.data.size(); });
    }
    if (securityDescriptorSize) *securityDescriptorSize = 0;
    if (lastWriteTime) *lastWriteTime = FileTimeOf(view.LastChange());
    return ERROR_SUCCESS;
  });
}

LONG RegEnumKeyA(HKEY hKey, DWORD index, LPSTR name, DWORD nameSize) {
  if (!name) return ERROR_INVALID_PARAMETER;
  return WithKey(hKey, [&](const RegKey& key, const HiveView&) -> LONG {
    if (index >= key.subkeys.size()) return ERROR_NO_MORE_ITEMS;
    return CopyName(key.subkeys[index].name, name, nameSize) ? ERROR_SUCCESS : ERROR_MORE_DATA;
  });
}

LONG RegEnumValueA(HKEY hKey, DWORD index, LPSTR valueName, DWORD* valueNameSize, DWORD* reserved,
                   DWORD* type, BYTE* data, DWORD* dataSize) {
  if (!valueName || !valueNameSize || reserved || (data && !dataSize)) {
    return ERROR_INVALID_PARAMETER;
  }
  return WithKey(hKey, [&](const RegKey& key, const HiveView&) -> LONG {
    if (index >= key.values.size()) return ERROR_NO_MORE_ITEMS;
    const RegValue& value = key.values[index];
    if (!CopyName(value.name, valueName, *valueNameSize)) {
      *valueNameSize = SizeOf(value.name.size() + 1);
      return ERROR_MORE_DATA;
    }
    *valueNameSize = SizeOf(value.name.size());
    return CopyData(value, type, data, dataSize);
  });
}

LONG RegQueryValueExA(HKEY hKey, LPCSTR valueName, DWORD* reserved, DWORD* type, BYTE* data,
                      DWORD* dataSize) {
  if (reserved || (data && !dataSize)) return ERROR_INVALID_PARAMETER;
  return WithKey(hKey, [&](const RegKey& key, const HiveView&) -> LONG {
    const RegValue* value = key.FindValue(valueName ? valueName : "");
    if (!value) return ERROR_FILE_NOT_FOUND;
    return CopyData(*value, type, data, dataSize);
  });
}

void RegBeginReadSequence() {
  posix::BeginReadSequence();
}

void RegEndReadSequence() {
  posix::EndReadSequence();
}

LONG RegCloseKey(HKEY hKey) {
  if (IsPredefined(hKey)) return ERROR_SUCCESS;
  if (!FindOpenKey(hKey) || !posix::RemoveHandle(AsHandle(hKey))) return ERROR_INVALID_HANDLE;
  return ERROR_SUCCESS;
}

}  // namespace w32
