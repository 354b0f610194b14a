// The ports the mappings of HKLM\SOFTWARE\Tessel\Ports give the machine.
//
// Every name a mapping gives is a port of the machine, whatever the mapping
// names, for the device maps and the Ports class alike:
//   - a name the device maps list already (a present port's own name, or a
//     port that a device map of the overlay names) stays that port; the
//     mapping only says what it opens;
//   - a path to a present port gives that port the mapping's name, so that
//     one device is not listed twice ("COM3"="/dev/ttyUSB0" lists the
//     adapter as COM3, described as before);
//   - a path to any other terminal (a pty, a console) is the port
//     "Pseudo-terminal /dev/pts/3" or "Terminal /dev/ttyS0", below
//     \Device\<its path below /dev> with the instance id TTY\<the same>;
//     a path to no device, or to one that is no terminal, is no port (a
//     pty whose program has ended is gone);
//   - a port server is "RFC 2217 port HOST:PORT" or "Network port
//     HOST:PORT", \Device\Net\NAME, instance NET\NAME;
//   - a simulated device is "Simulated device sim:PEER", \Device\Sim\NAME,
//     instance SIM\NAME.
// Two mappings to one terminal list it once, under the first mapping's name.
#ifndef TESSEL_WIN32_POSIX_MAPPED_PORTS_H
#define TESSEL_WIN32_POSIX_MAPPED_PORTS_H

#include <optional>
#include <vector>

#include "posix/registry_hive.h"
#include "posix/system_ports.h"

namespace w32::posix {

// `present` (the ports sysfs shows; nothing when it cannot be read) with
// the ports the mappings of `hive` add, in the order of the mappings; `hive`
// is the registry as built from `present`.  Nothing only when sysfs cannot
// be read and no mapping gives a port.
std::optional<std::vector<SystemPort>> WithMappedPorts(
    const std::optional<std::vector<SystemPort>>& present, const RegKey& hive);

}  // namespace w32::posix

#endif  // TESSEL_WIN32_POSIX_MAPPED_PORTS_H
