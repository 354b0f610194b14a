#include "posix/device_namespace.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>

#include "posix/net_address.h"
#include "posix/registry_hive.h"
#include "posix/registry_store.h"

namespace w32::posix {

namespace {

std::atomic<SimulatedDeviceLookup> simulatedLookup{nullptr};

// The number n of "COMn"/"LPTn" after its prefix: plain decimal digits
// without a leading zero, at least 1.
std::optional<std::uint64_t> PortNumber(std::string_view digits) {
  if (digits.empty() || digits.front() < '1' || digits.front() > '9') return std::nullopt;
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return number;
}

// Rule 3: COMn and LPTn.
std::optional<DeviceTarget> DosDevice(std::string_view name) {
  std::string_view prefix = "/dev/ttyS";
  if (!TakeNamePrefix(name, "COM")) {
    if (!TakeNamePrefix(name, "LPT")) return std::nullopt;
    prefix = "/dev/lp";
  }
  const auto number = PortNumber(name);
  if (!number) return std::nullopt;
  return DeviceTarget{DeviceTarget::Kind::Path, std::string(prefix) + std::to_string(*number - 1)};
}

bool HasParentComponent(std::string_view name) {
  while (true) {
    const std::size_t slash = std::min(name.find('/'), name.size());
    if (name.substr(0, slash) == "..") return true;
    if (slash == name.size()) return false;
    name.remove_prefix(slash + 1);
  }
}

// Rule 4: an absolute path, or a name below /dev that stays there.
std::optional<DeviceTarget> PathDevice(std::string_view name) {
  if (name.starts_with('/')) return DeviceTarget{DeviceTarget::Kind::Path, std::string(name)};
  if (HasParentComponent(name)) return std::nullopt;
  return DeviceTarget{DeviceTarget::Kind::Path, "/dev/" + std::string(name)};
}

// Rule 2: the mapping value NAME has, if any ("" when it is not a string).
std::optional<std::string> Mapping(std::string_view name) {
  static const KeyPath ports{"HKEY_LOCAL_MACHINE", "SOFTWARE", "Tessel", "Ports"};
  const HiveView view;
  const RegKey* key = FindKey(view.Root(), ports);
  const RegValue* value = key ? key->FindValue(name) : nullptr;
  if (!value) return std::nullopt;
  if (value->type != REG_SZ && value->type != REG_EXPAND_SZ) return "";
  return StringOfData(value->data);
}

bool IsSimulated(std::string_view name) {
  const SimulatedDeviceLookup lookup = simulatedLookup.load();
  return lookup && lookup(name);
}

// NAME of "\\.\NAME"; a bare COM1..COM9 or LPT1..LPT9 is its own NAME.
std::optional<std::string_view> DeviceNameOf(std::string_view fileName) {
  std::string_view rest = fileName;
  if (TakeNamePrefix(rest, "\\\\.\\")) return rest;
  const bool dosName = rest.size() == 4 && rest[3] >= '1' && rest[3] <= '9' &&
                       (TakeNamePrefix(rest, "COM") || TakeNamePrefix(rest, "LPT"));
  if (dosName) return fileName;
  return std::nullopt;
}

}  // namespace

// An unusable mapping refuses the name rather than letting a default open
// some other device.
std::optional<DeviceTarget> MappedDevice(std::string_view port, std::string_view mapping) {
  if (TakeNamePrefix(mapping, "sim:")) {
    if (mapping.empty()) return std::nullopt;
    return DeviceTarget{DeviceTarget::Kind::Simulated, std::string(mapping), std::string(port),
                        true};
  }
  if (mapping.empty()) return std::nullopt;
  if (IsNetworkMapping(mapping))
    return DeviceTarget{DeviceTarget::Kind::Network, std::string(mapping)};
  auto target = PathDevice(mapping);
  if (target) target->mapped = true;
  return target;
}

std::optional<DeviceTarget> ResolveDeviceName(std::string_view fileName) {
  const auto name = DeviceNameOf(fileName);
  if (!name || name->empty() || name->find('\0') != std::string_view::npos) return std::nullopt;
  if (IsSimulated(*name)) return DeviceTarget{DeviceTarget::Kind::Simulated, std::string(*name)};
  if (auto mapping = Mapping(*name)) return MappedDevice(*name, *mapping);
  if (auto port = DosDevice(*name)) return port;
  return PathDevice(*name);
}

void SetSimulatedDeviceLookup(SimulatedDeviceLookup lookup) {
  simulatedLookup.store(lookup);
}

}  // namespace w32::posix
