// The system's part of the registry hive, built from the present ports
// (system_ports.h) before the overlay file and the test changes are laid
// over it, so both can add to it and override it:
//
//   HKLM\HARDWARE\DEVICEMAP\SERIALCOMM       "\Device\ttyUSB0" = "ttyUSB0"
//   HKLM\HARDWARE\DEVICEMAP\PARALLEL PORTS   "\Device\lp0" = "\DosDevices\LPT1"
//   HKLM\SYSTEM\CurrentControlSet\Enum\<instance id>\Device Parameters
//       the port's hardware key: "PortName", "DevicePath", and for a USB
//       device "VendorId", "ProductId" (REG_DWORD), "SerialNumber" and
//       "SerialById" where it has them.
//
// Both device maps exist, empty when no port is present, whenever sysfs can
// be read; neither exists when it cannot.
//
// A port the registry maps to a network port server (rfc2217:// or tcp://)
// is a port of the machine too: it is added to SERIALCOMM as
// "\Device\Net\COM3" = "COM3", with the hardware key of instance id
// "NET\COM3" ("PortName", "Address"), once the overlay is in place.
#ifndef TESSEL_WIN32_POSIX_REGISTRY_SYSTEM_H
#define TESSEL_WIN32_POSIX_REGISTRY_SYSTEM_H

#include <optional>
#include <vector>

#include "posix/registry_hive.h"
#include "posix/system_ports.h"

namespace w32::posix {

void AddSystemKeys(RegKey& hive, const std::optional<std::vector<SystemPort>>& ports);

// The ports the hive's mappings send to network port servers, described by
// the server's address.
std::vector<SystemPort> NetworkPorts(const RegKey& hive);
void AddNetworkPortKeys(RegKey& hive);

// "SYSTEM\CurrentControlSet\Enum\<instance id>\Device Parameters", below
// HKEY_LOCAL_MACHINE.
std::string HardwareKeyName(const SystemPort& port);

// Whether path lies in the device maps, whose opening reads the present
// ports again so that every search of ports sees the machine as it is.
bool IsDeviceMapPath(const KeyPath& path);

}  // namespace w32::posix

#endif  // TESSEL_WIN32_POSIX_REGISTRY_SYSTEM_H
