// The ports the system lists: its device maps of serial and parallel ports,
// and what the ports' hardware keys say about the adapters they are on.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "frame/vcore.h"
#include "platform/port_platform.h"
#include "platform/registry_values.h"

namespace {

constexpr const char* kSerialMap = "HARDWARE\\DEVICEMAP\\SERIALCOMM\\";
constexpr const char* kParallelMap = "HARDWARE\\DEVICEMAP\\PARALLEL PORTS\\";
constexpr w32::REGSAM kMapAccess = w32::KEY_QUERY_VALUE | w32::KEY_ENUMERATE_SUB_KEYS;

// The number of values of a device map; nothing when it cannot be opened,
// 0 when it cannot be counted.
std::optional<w32::DWORD> CountValues(const char* path) {
  w32::HKEY key = nullptr;
  if (w32::RegOpenKeyExA(w32::HKEY_LOCAL_MACHINE, path, 0, kMapAccess, &key) !=
      w32::ERROR_SUCCESS) {
    return std::nullopt;
  }
  w32::DWORD values = 0;
  if (w32::RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                            nullptr, nullptr, nullptr, nullptr) != w32::ERROR_SUCCESS) {
    values = 0;
  }
  w32::RegCloseKey(key);
  return values;
}

// Adds the data text of the map's values (after its last backslash, for
// the parallel map) to the list; false when the map cannot be opened.
bool ReadMap(const char* path, w32::DWORD count, bool lastComponent, FoundPortList& found) {
  w32::HKEY key = nullptr;
  if (w32::RegOpenKeyExA(w32::HKEY_LOCAL_MACHINE, path, 0, kMapAccess, &key) !=
      w32::ERROR_SUCCESS) {
    return false;
  }
  for (w32::DWORD index = 0; index < count; ++index) {
    char valueName[256];
    w32::DWORD nameSize = sizeof valueName;
    w32::BYTE data[256];
    w32::DWORD dataSize = sizeof data;
    if (w32::RegEnumValueA(key, index, valueName, &nameSize, nullptr, nullptr, data, &dataSize) !=
        w32::ERROR_SUCCESS) {
      continue;
    }
    std::string text = TextOfData(data, dataSize);
    if (lastComponent) text = text.substr(text.rfind('\\') + 1);
    found.push_back(FoundPort{text, 1, ""});
  }
  w32::RegCloseKey(key);
  return true;
}

// "USB\VID_0403&PID_6001\A600XYZ" for an adapter with a serial number; ""
// for any other port, which nothing tells apart from its kind.
std::string AdapterIdentity(w32::HKEY key) {
  w32::DWORD vendor = 0;
  w32::DWORD product = 0;
  char serial[256];
  if (!ReadRegistryNumber(key, "VendorId", &vendor) ||
      !ReadRegistryNumber(key, "ProductId", &product) ||
      !ReadRegistryText(key, "SerialNumber", serial) || serial[0] == '\0') {
    return "";
  }
  char identity[320];
  std::snprintf(identity, sizeof identity, "USB\\VID_%04X&PID_%04X\\%s",
                static_cast<unsigned>(vendor & 0xFFFF), static_cast<unsigned>(product & 0xFFFF),
                serial);
  return identity;
}

// An identity two ports share (the ports of one multi-port adapter) tells
// neither apart.
void ForgetSharedIdentities(FoundPortList& found) {
  for (FoundPort& port : found) {
    if (port.hardwareId.empty()) continue;
    const auto sharing = std::count_if(found.begin(), found.end(), [&](const FoundPort& other) {
      return other.hardwareId == port.hardwareId;
    });
    if (sharing > 1) {
      const std::string shared = port.hardwareId;
      for (FoundPort& other : found) {
        if (other.hardwareId == shared) other.hardwareId.clear();
      }
    }
  }
}

}  // namespace

ViStatus Win32PortPlatform::EnumerateSystemPorts(FoundPortList& foundPorts) {
  const auto serial = CountValues(kSerialMap);
  const auto parallel = CountValues(kParallelMap);
  if (!serial || !parallel || *serial + *parallel == 0) return VI_ERROR_NSUP_OPER;
  const std::size_t before = foundPorts.size();
  if (!ReadMap(kSerialMap, *serial, false, foundPorts) ||
      !ReadMap(kParallelMap, *parallel, true, foundPorts)) {
    return VI_ERROR_SYSTEM_ERROR;
  }
  return foundPorts.size() > before ? VI_SUCCESS : VI_ERROR_SYSTEM_ERROR;
}

bool Win32PortPlatform::ReadHardwareIds(FoundPortList& foundPorts) {
  if (deviceSetup.Load() < VI_SUCCESS) return false;
  const w32::HDEVINFO list =
      deviceSetup.getClassDevs(&w32::GUID_DEVCLASS_PORTS, nullptr, nullptr, w32::DIGCF_PRESENT);
  if (list == w32::INVALID_HANDLE_VALUE) return false;
  w32::SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (w32::DWORD index = 0; deviceSetup.enumDeviceInfo(list, index, &device); ++index) {
    const w32::HKEY key = deviceSetup.openDevRegKey(list, &device, w32::DICS_FLAG_GLOBAL, 0,
                                                    w32::DIREG_DEV, w32::KEY_READ);
    if (key == reinterpret_cast<w32::HKEY>(w32::INVALID_HANDLE_VALUE)) continue;
    char portName[256];
    if (ReadRegistryText(key, "PortName", portName)) {
      for (FoundPort& port : foundPorts) {
        if (vcoreStrEqual(port.name.c_str(), portName) == 1) port.hardwareId = AdapterIdentity(key);
      }
    }
    w32::RegCloseKey(key);
  }
  deviceSetup.destroyDeviceInfoList(list);
  ForgetSharedIdentities(foundPorts);
  return true;
}
