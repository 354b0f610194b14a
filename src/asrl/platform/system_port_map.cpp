// The ports the system lists: its device maps of serial and parallel ports,
// and what the ports' hardware keys say about the adapters they are on.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "frame/vcore.h"
#include "platform/port_platform.h"
#include "platform/registry_values.h"

namespace {

constexpr const char* kSerialMap = "HARDWARE\\DEVICEMAP\\SERIALCOMM\\";
constexpr const char* kParallelMap = "HARDWARE\\DEVICEMAP\\PARALLEL PORTS\\";
constexpr w32::REGSAM kMapAccess = w32::KEY_QUERY_VALUE | w32::KEY_ENUMERATE_SUB_KEYS;

// A device map held open for one reading: its count and its values come
// from the same reading of the system.
class DeviceMap {
 public:
  explicit DeviceMap(const char* path) {
    if (w32::RegOpenKeyExA(w32::HKEY_LOCAL_MACHINE, path, 0, kMapAccess, &key_) !=
        w32::ERROR_SUCCESS) {
      key_ = nullptr;
    } else if (w32::RegQueryInfoKeyA(key_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     &count_, nullptr, nullptr, nullptr,
                                     nullptr) != w32::ERROR_SUCCESS) {
      count_ = 0;
    }
  }
  ~DeviceMap() {
    if (key_ != nullptr) w32::RegCloseKey(key_);
  }
  DeviceMap(const DeviceMap&) = delete;
  DeviceMap& operator=(const DeviceMap&) = delete;

  bool IsOpen() const { return key_ != nullptr; }
  w32::DWORD Count() const { return count_; }

  // Adds the data text of the values (after its last backslash, for the
  // parallel map) to the list; a value that cannot be read is passed over.
  void Read(bool lastComponent, FoundPortList& found) const {
    for (w32::DWORD index = 0; index < count_; ++index) {
      char valueName[256];
      w32::DWORD nameSize = sizeof valueName;
      w32::BYTE data[256];
      w32::DWORD dataSize = sizeof data;
      if (w32::RegEnumValueA(key_, index, valueName, &nameSize, nullptr, nullptr, data,
                             &dataSize) != w32::ERROR_SUCCESS) {
        continue;
      }
      std::string text = TextOfData(data, dataSize);
      if (lastComponent) text = text.substr(text.rfind('\\') + 1);
      found.push_back(FoundPort{text, 1, ""});
    }
  }

 private:
  w32::HKEY key_ = nullptr;
  w32::DWORD count_ = 0;
};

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

// Each map is opened once, so that its count and its values agree.
ViStatus Win32PortPlatform::EnumerateSystemPorts(FoundPortList& foundPorts) {
  const DeviceMap serial(kSerialMap);
  const DeviceMap parallel(kParallelMap);
  if (!serial.IsOpen() || !parallel.IsOpen() || serial.Count() + parallel.Count() == 0) {
    return VI_ERROR_NSUP_OPER;
  }
  const std::size_t before = foundPorts.size();
  serial.Read(false, foundPorts);
  parallel.Read(true, foundPorts);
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
