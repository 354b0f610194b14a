// The ports a search finds on the system, in the order it finds them, and
// the kinds of interface a port can be.
#ifndef TESSEL_ASRL_PLATFORM_FOUND_PORT_H
#define TESSEL_ASRL_PLATFORM_FOUND_PORT_H

#include <string>
#include <vector>

#include "visa.h"

// What kind of interface a port is (a port's interfaceKind), as its
// hardware tells.
constexpr ViUInt32 kInterfaceRs232 = 0;
constexpr ViUInt32 kInterfaceRs485 = 1;
constexpr ViUInt32 kInterfaceParallel = 2;  // a device path containing "LPT"

struct FoundPort {
  std::string name;        // the system's name of the port: COM1, LPT1, ttyUSB0
  ViUInt16 unclaimed = 1;  // 0 once a resource record has taken the port
  // The identity of the adapter the port is on, the same wherever it is
  // plugged in; "" when the port has none that tells it from the others.
  std::string hardwareId;
};

using FoundPortList = std::vector<FoundPort>;

#endif  // TESSEL_ASRL_PLATFORM_FOUND_PORT_H
