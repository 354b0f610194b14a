#include "posix/registry_system.h"

#include <array>

#include "posix/net_address.h"

namespace w32::posix {

namespace {

constexpr std::array<const char*, 3> kDeviceMap{"HKEY_LOCAL_MACHINE", "HARDWARE", "DEVICEMAP"};
constexpr std::array<const char*, 4> kMappings{"HKEY_LOCAL_MACHINE", "SOFTWARE", "Tessel", "Ports"};

RegValue Text(std::string name, std::string_view text) {
  return RegValue{std::move(name), REG_SZ, StringData(text)};
}

RegValue Number(std::string name, DWORD number) {
  return RegValue{std::move(name), REG_DWORD, NumberData(number)};
}

RegKey& DeviceMap(RegKey& hive, const char* name) {
  KeyPath path(kDeviceMap.begin(), kDeviceMap.end());
  path.emplace_back(name);
  return KeyAdding(hive, path);
}

void AddHardwareKey(RegKey& hive, const SystemPort& port) {
  KeyPath path{"HKEY_LOCAL_MACHINE"};
  if (!AppendSubkeyPath(path, HardwareKeyName(port))) return;
  RegKey& key = KeyAdding(hive, path);
  key.SetValue(Text("PortName", port.portName));
  key.SetValue(Text("DevicePath", "/dev/" + port.kernelName));
  if (!port.usb) return;
  key.SetValue(Number("VendorId", port.usb->vendorId));
  key.SetValue(Number("ProductId", port.usb->productId));
  if (!port.usb->serialNumber.empty()) key.SetValue(Text("SerialNumber", port.usb->serialNumber));
  if (!port.usb->serialById.empty()) key.SetValue(Text("SerialById", port.usb->serialById));
}

}  // namespace

void AddSystemKeys(RegKey& hive, const std::optional<std::vector<SystemPort>>& ports) {
  if (!ports) return;
  // Adding a key moves its siblings: no reference is kept across additions.
  DeviceMap(hive, "SERIALCOMM");
  DeviceMap(hive, "PARALLEL PORTS");
  for (const SystemPort& port : *ports) {
    const std::string name = "\\Device\\" + port.kernelName;
    if (port.kind == SystemPort::Kind::Serial) {
      DeviceMap(hive, "SERIALCOMM").SetValue(Text(name, port.portName));
    } else {
      DeviceMap(hive, "PARALLEL PORTS").SetValue(Text(name, "\\DosDevices\\" + port.portName));
    }
  }
  for (const SystemPort& port : *ports) AddHardwareKey(hive, port);
}

std::vector<SystemPort> NetworkPorts(const RegKey& hive) {
  std::vector<SystemPort> ports;
  const KeyPath path(kMappings.begin(), kMappings.end());
  const RegKey* mappings = FindKey(hive, path);
  if (!mappings) return ports;
  for (const RegValue& value : mappings->values) {
    if (value.name.empty() || (value.type != REG_SZ && value.type != REG_EXPAND_SZ)) continue;
    const std::optional<NetAddress> address = ParseNetAddress(StringOfData(value.data));
    if (!address) continue;
    SystemPort port;
    port.kernelName = value.name;
    port.portName = value.name;
    port.description = (address->comPortControl ? "RFC 2217 port " : "Network port ") +
                       address->host + ":" + address->port;
    port.driver = address->comPortControl ? "rfc2217" : "tcp";
    port.instanceId = "NET\\" + value.name;
    ports.push_back(std::move(port));
  }
  return ports;
}

// Where sysfs could not be read the device maps exist for the network ports
// alone: both of them, as a search expects of a usable map.
void AddNetworkPortKeys(RegKey& hive) {
  const std::vector<SystemPort> ports = NetworkPorts(hive);
  if (ports.empty()) return;
  DeviceMap(hive, "PARALLEL PORTS");
  for (const SystemPort& port : ports) {
    DeviceMap(hive, "SERIALCOMM").SetValue(Text("\\Device\\Net\\" + port.portName, port.portName));
    KeyPath path{"HKEY_LOCAL_MACHINE"};
    if (!AppendSubkeyPath(path, HardwareKeyName(port))) continue;
    RegKey& key = KeyAdding(hive, path);
    key.SetValue(Text("PortName", port.portName));
    key.SetValue(Text("Address", port.description));
  }
}

std::string HardwareKeyName(const SystemPort& port) {
  return "SYSTEM\\CurrentControlSet\\Enum\\" + port.instanceId + "\\Device Parameters";
}

bool IsDeviceMapPath(const KeyPath& path) {
  if (path.size() < kDeviceMap.size()) return false;
  for (std::size_t i = 0; i < kDeviceMap.size(); ++i) {
    if (!NamesEqual(path[i], kDeviceMap[i])) return false;
  }
  return true;
}

}  // namespace w32::posix
