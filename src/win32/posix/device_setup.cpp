// The device-setup functions over the Ports class.  A device list is a
// snapshot of the machine's ports (the present ones and those the mappings
// give) taken when it is made; the same reading of the system puts the
// ports' hardware keys into the registry, so the list and the keys agree.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "posix/handle_table.h"
#include "posix/registry_store.h"
#include "posix/registry_system.h"
#include "posix/system_ports.h"
#include "w32.h"

namespace w32 {

namespace {

using posix::SystemPort;

// An immutable snapshot of ports behind an HDEVINFO. The vector is const, so a port keeps its
// position for the life of the list, which is what lets a device record refer to it by number.
// Being final, the class is matched by exact type in FindObject, so the handle of an event or a
// device is refused where a list is expected.
class DeviceList final : public posix::KernelObject {
 public:
  explicit DeviceList(std::vector<SystemPort> ports) : ports(std::move(ports)) {}
  const std::vector<SystemPort> ports;
};

// Failure here is INVALID_HANDLE_VALUE, not null, so callers must compare against that value.
HANDLE Failed(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

// Works on a local view, so stripping the prefix leaves the port's id untouched. The backslash
// must follow directly: "USB" accepts an id "USB\X" but not "USBX\1".
bool FromEnumerator(const SystemPort& port, std::string_view enumerator) {
  std::string_view id = port.instanceId;
  return posix::TakeNamePrefix(id, enumerator) && id.starts_with('\\');
}

// The port `device` stands for in the list `handle` names; null with the
// error set when there is none.
const SystemPort* PortOf(HDEVINFO handle, const SP_DEVINFO_DATA* device,
                         std::shared_ptr<DeviceList>& list) {
  // `list` is an out parameter because the returned pointer points into its vector. The caller
  // must hold it for as long as it uses the port, since another thread may destroy the handle
  // meanwhile. FindObject has already set ERROR_INVALID_HANDLE when this is null.
  list = posix::FindObject<DeviceList>(handle);
  if (!list) return nullptr;
  if (!device) {
    SetLastError(ERROR_INVALID_PARAMETER);
  } else if (device->cbSize != sizeof(SP_DEVINFO_DATA)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
  } else if (device->Reserved != reinterpret_cast<ULONG_PTR>(handle) || device->DevInst == 0 ||
             device->DevInst > list->ports.size()) {
    // A record of another list, or one made up.
    SetLastError(ERROR_INVALID_PARAMETER);
  } else {
    // DevInst counts from 1, so record 1 is ports[0]. Zero was refused above; otherwise the
    // subtraction would wrap, and a record that was merely zeroed would look filled in.
    return &list->ports[device->DevInst - 1];
  }
  return nullptr;
}

// An empty optional means the port has no such property, which the caller reports as
// ERROR_INVALID_DATA. It differs from an empty string, which would be returned as a value of one
// byte.
std::optional<std::string> Property(const SystemPort& port, DWORD property) {
  switch (property) {
    case SPDRP_FRIENDLYNAME:
      return FriendlyName(port);
    case SPDRP_DEVICEDESC:
      return port.description;
    case SPDRP_SERVICE:
      // An unknown driver is reported as a missing property, not as an empty name.
      if (port.driver.empty()) return std::nullopt;
      return port.driver;
    case SPDRP_MFG:
      // The test of `usb` must come first: a port without USB facts has no manufacturer to look
      // at.
      if (!port.usb || port.usb->manufacturer.empty()) return std::nullopt;
      return port.usb->manufacturer;
    case SPDRP_CLASS:
      return "Ports";
    default:
      return std::nullopt;
  }
}

}  // namespace

extern "C" {

HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, LPCSTR enumerator, HWND, DWORD flags) {
  if (flags & DIGCF_DEVICEINTERFACE) return Failed(ERROR_INVALID_FLAGS);
  const bool allClasses = (flags & DIGCF_ALLCLASSES) != 0;
  if (!classGuid && !allClasses) return Failed(ERROR_INVALID_PARAMETER);
  std::vector<SystemPort> ports;
  // Ports are the one class the system has devices of.
  if (allClasses || *classGuid == GUID_DEVCLASS_PORTS) {
    ports = posix::RecentMachinePorts();
  }
  if (enumerator && *enumerator) {
    std::erase_if(ports, [&](const SystemPort& port) { return !FromEnumerator(port, enumerator); });
  }
  return posix::InsertHandle(std::make_shared<DeviceList>(std::move(ports)));
}

// The type is checked before removal; without that, passing an event or device handle would drop
// that object from the table. A call still using the list keeps it alive through its own
// reference.
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO list) {
  if (!posix::FindObject<DeviceList>(list)) return FALSE;
  posix::RemoveHandle(list);
  return TRUE;
}

// Fills in the record that PortOf later checks. The caller must set cbSize beforehand. With two
// ports, indexes 0 and 1 succeed and 2 gives ERROR_NO_MORE_ITEMS, which ends the usual enumeration
// loop.
BOOL SetupDiEnumDeviceInfo(HDEVINFO handle, DWORD index, PSP_DEVINFO_DATA device) {
  const auto list = posix::FindObject<DeviceList>(handle);
  if (!list) return FALSE;
  if (!device) return posix::Fail(ERROR_INVALID_PARAMETER);
  if (device->cbSize != sizeof(SP_DEVINFO_DATA)) return posix::Fail(ERROR_INVALID_USER_BUFFER);
  if (index >= list->ports.size()) return posix::Fail(ERROR_NO_MORE_ITEMS);
  device->ClassGuid = GUID_DEVCLASS_PORTS;
  // One more than the index, so that 0 never stands for a port; PortOf subtracts it again.
  device->DevInst = index + 1;
  // Ties the record to this list: PortOf refuses it with any other handle, where the same number
  // could mean a different port.
  device->Reserved = reinterpret_cast<ULONG_PTR>(handle);
  return TRUE;
}

// Failure is INVALID_HANDLE_VALUE cast to HKEY, not null. On success the caller owns the key and
// closes it with RegCloseKey.
HKEY SetupDiOpenDevRegKey(HDEVINFO handle, PSP_DEVINFO_DATA device, DWORD scope, DWORD,
                          DWORD keyType, REGSAM access) {
  const HKEY invalid = reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE);
  std::shared_ptr<DeviceList> list;
  const SystemPort* port = PortOf(handle, device, list);
  if (!port) return invalid;
  if (scope != DICS_FLAG_GLOBAL || keyType != DIREG_DEV) {
    SetLastError(ERROR_INVALID_FLAGS);
    return invalid;
  }
  HKEY key = nullptr;
  const LONG error =
      RegOpenKeyExA(HKEY_LOCAL_MACHINE, posix::HardwareKeyName(*port).c_str(), 0, access, &key);
  if (error != ERROR_SUCCESS) {
    // Registry calls return their error instead of setting the last error, so it is carried over
    // here.
    SetLastError(static_cast<DWORD>(error));
    return invalid;
  }
  return key;
}

// Supports the usual two calls: a null buffer with size 0 fails with ERROR_INSUFFICIENT_BUFFER but
// reports the size to allocate for the second call.
BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO handle, PSP_DEVINFO_DATA device, DWORD property,
                                       DWORD* propertyRegDataType, BYTE* buffer, DWORD bufferSize,
                                       DWORD* requiredSize) {
  std::shared_ptr<DeviceList> list;
  const SystemPort* port = PortOf(handle, device, list);
  if (!port) return FALSE;
  if (!buffer && bufferSize != 0) return posix::Fail(ERROR_INVALID_USER_BUFFER);
  const std::optional<std::string> value = Property(*port, property);
  if (!value) return posix::Fail(ERROR_INVALID_DATA);
  // Counts the terminating NUL, so "Ports" needs 6 bytes.
  const std::size_t size = value->size() + 1;
  if (propertyRegDataType) *propertyRegDataType = REG_SZ;
  // Type and size are stored before the buffer is checked, because a caller whose buffer is too
  // small needs them.
  if (requiredSize) *requiredSize = static_cast<DWORD>(size);
  // The size is at least 1, so a null buffer, which must come with bufferSize 0, always stops here
  // and never reaches memcpy. A short buffer is left unwritten.
  if (bufferSize < size) return posix::Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(buffer, value->c_str(), size);
  return TRUE;
}

}  // extern "C"

}  // namespace w32
