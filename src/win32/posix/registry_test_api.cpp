#include "registry_test_api.h"

#include <stdexcept>
#include <string>

#include "posix/registry_store.h"

namespace w32test {

namespace {

using w32::posix::KeyPath;
using w32::posix::RegKey;
using w32::posix::RegValue;

KeyPath PathOf(std::string_view keyPath) {
  auto path = w32::posix::ParseKeyPath(keyPath);
  if (!path) throw std::invalid_argument("not a registry key path: " + std::string(keyPath));
  return *path;
}

}  // namespace

void SetRegistryValue(std::string_view keyPath, std::string_view name, std::string_view text) {
  const auto data = w32::posix::StringData(text);
  SetRegistryValue(keyPath, name, w32::REG_SZ, data);
}

void SetRegistryValue(std::string_view keyPath, std::string_view name, w32::DWORD number) {
  SetRegistryValue(keyPath, name, w32::REG_DWORD, w32::posix::NumberData(number));
}

void SetRegistryValue(std::string_view keyPath, std::string_view name, w32::DWORD type,
                      std::span<const w32::BYTE> data) {
  RegValue value{std::string(name), type, {data.begin(), data.end()}};
  w32::posix::ChangeHive([path = PathOf(keyPath), value](RegKey& hive) {
    w32::posix::KeyAdding(hive, path).SetValue(value);
  });
}

void CreateRegistryKey(std::string_view keyPath) {
  w32::posix::ChangeHive(
      [path = PathOf(keyPath)](RegKey& hive) { w32::posix::KeyAdding(hive, path); });
}

void RemoveRegistryValue(std::string_view keyPath, std::string_view name) {
  w32::posix::ChangeHive([path = PathOf(keyPath), name = std::string(name)](RegKey& hive) {
    if (RegKey* key = w32::posix::FindKey(hive, path)) key->RemoveValue(name);
  });
}

void RemoveRegistryKey(std::string_view keyPath) {
  w32::posix::ChangeHive(
      [path = PathOf(keyPath)](RegKey& hive) { w32::posix::RemoveKey(hive, path); });
}

void ResetRegistry() {
  w32::posix::ForgetHiveChanges();
}

}  // namespace w32test
