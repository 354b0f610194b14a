// What the attribute reads and writes ask of a port on one of the recognised
// serial boards: only there does the board driver answer.
#ifndef TESSEL_ASRL_SESSION_ATTRIBUTE_BOARD_H
#define TESSEL_ASRL_SESSION_ATTRIBUTE_BOARD_H

#include "port/port_entry.h"
#include "port/serial_port.h"

inline bool IsRs232BoardPort(const PortEntry& port) {
  return port.Identity().InterfaceKind() == kInterfaceRs232 && port.Identity().BoardPort();
}

// The driver is asked for the RS-232 role once; its answer stays cached in
// the port's wire mode.  A driver that cannot tell makes the port a DTE.
inline void CacheRs232WireMode(PortEntry& port) {
  if (port.Requests().WireMode() != kWireModeUnknown) return;
  ViUInt16 mode = VI_ASRL_WIRE_232_DTE;
  port.Device()->Get232WireMode(&mode);
  port.Requests().SetWireMode(mode);
}

#endif  // TESSEL_ASRL_SESSION_ATTRIBUTE_BOARD_H
