// Which port a port entry is and what hardware the port is on, as the open
// found them; the port's attributes report them.
#ifndef TESSEL_ASRL_PORT_PORT_IDENTITY_H
#define TESSEL_ASRL_PORT_PORT_IDENTITY_H

#include "platform/found_port.h"  // kInterface*
#include "visa.h"

struct PortIdentity {
  ViUInt16 portNumber = 0;  // n of COMn, 1..256
  char instanceName[256] = {};
  ViUInt32 interfaceKind = kInterfaceRs232;
  ViUInt32 isBoardPort = 0;  // found on a recognised serial board
  char hardwareDescription[256] = {};
};

#endif  // TESSEL_ASRL_PORT_PORT_IDENTITY_H
