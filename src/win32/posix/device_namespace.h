// The device namespace: what a CreateFileA file name such as \\.\COM1 opens.
//
// A name is resolved in this order:
//   1. a simulated device registered under NAME (the sim backend answers);
//   2. a mapping value HKLM\SOFTWARE\Tessel\Ports\NAME: "sim:PEER" names a
//      simulated device, "rfc2217://HOST:PORT" or "tcp://HOST:PORT" a port
//      on a network port server, "/..." a path, anything else a name under
//      /dev;
//   3. COMn -> /dev/ttyS{n-1}, LPTn -> /dev/lp{n-1} (n a plain decimal >= 1);
//   4. a NAME that starts with '/' is a path as it stands, any other NAME is
//      /dev/NAME.
// Device names compare ignoring letter case (COM1 == com1), as on Windows;
// paths under /dev keep the case they are written in.  What a path is may
// still keep it from being opened (posix/terminal_facts.h).
//
// The \\.\ prefix is required except for the DOS device names COM1..COM9 and
// LPT1..LPT9, which Windows also accepts bare.  Any other file name is not a
// device this layer opens.
#ifndef TESSEL_WIN32_POSIX_DEVICE_NAMESPACE_H
#define TESSEL_WIN32_POSIX_DEVICE_NAMESPACE_H

#include <optional>
#include <string>
#include <string_view>

namespace w32::posix {

struct DeviceTarget {
  enum class Kind { Simulated, Path, Network };
  Kind kind;
  // Simulated: the name the sim backend knows the device or peer by
  // (NAME for rule 1, PEER for a "sim:PEER" mapping).  Path: what to open.
  // Network: the mapping value, the server's address.
  std::string name;
  // Simulated through a "sim:PEER" mapping: NAME, the port name the mapping
  // is under (as written in the file name); empty otherwise.  Opens of one
  // port name exclude each other, not opens of one PEER.
  std::string port = {};
  // Rule 2: a mapping value names the device.  Only then is a system
  // console opened.
  bool mapped = false;

  bool operator==(const DeviceTarget&) const = default;
};

// What fileName opens, or nothing when it names no device (the caller reports
// ERROR_FILE_NOT_FOUND).  Never fails otherwise; any input is safe.
std::optional<DeviceTarget> ResolveDeviceName(std::string_view fileName);

// What the mapping value `mapping` of the port name `port` opens (rule 2),
// or nothing when the value is unusable.
std::optional<DeviceTarget> MappedDevice(std::string_view port, std::string_view mapping);

// Rule 1: the sim backend installs the function that says whether a simulated
// device is registered under a name (called without any lock of ours held,
// from any thread).  nullptr removes it.
using SimulatedDeviceLookup = bool (*)(std::string_view name);
void SetSimulatedDeviceLookup(SimulatedDeviceLookup lookup);

}  // namespace w32::posix

#endif  // TESSEL_WIN32_POSIX_DEVICE_NAMESPACE_H
