#include "posix/registry_system.h"

#include <array>

namespace w32::posix {

namespace {

constexpr std::array<const char*, 3> kDeviceMap{"HKEY_LOCAL_MACHINE", "HARDWARE", "DEVICEMAP"};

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
  key.SetValue(Text("DevicePath", port.devicePath));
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
