// The system's part of the registry hive, built from the present ports
// (system_ports.h) before the overlay file and the test changes are laid
// over it, so both can add to it and override it:
//
//   HKLM\HARDWARE\DEVICEMAP\SERIALCOMM       "\Device\ttyUSB0" = "ttyUSB0"
//   HKLM\HARDWARE\DEVICEMAP\PARALLEL PORTS   "\Device\lp0" = "\DosDevices\LPT1"
//   HKLM\SYSTEM\CurrentControlSet\Enum\<instance id>\Device Parameters
//       the port's hardware key: "PortName", "DevicePath" (what the port
//       opens), and for a USB device "VendorId", "ProductId" (REG_DWORD),
//       "SerialNumber" and "SerialById" where it has them.
//
// The ports are the present ones with those the mappings give
// (mapped_ports.h).  Both device maps exist, empty when no port is present,
// whenever sysfs can be read or a mapping gives a port; neither exists
// otherwise.
#ifndef TESSEL_WIN32_POSIX_REGISTRY_SYSTEM_H
#define TESSEL_WIN32_POSIX_REGISTRY_SYSTEM_H

#include <optional>
#include <vector>

#include "posix/registry_hive.h"
#include "posix/system_ports.h"

namespace w32::posix {

void AddSystemKeys(RegKey& hive, const std::optional<std::vector<SystemPort>>& ports);

// "SYSTEM\CurrentControlSet\Enum\<instance id>\Device Parameters", below
// HKEY_LOCAL_MACHINE.
std::string HardwareKeyName(const SystemPort& port);

// Whether path lies in the device maps, whose opening reads the present
// ports again so that every search of ports sees the machine as it is.
bool IsDeviceMapPath(const KeyPath& path);

}  // namespace w32::posix

#endif  // TESSEL_WIN32_POSIX_REGISTRY_SYSTEM_H
