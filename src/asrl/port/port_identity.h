// Which port a port entry is and what hardware the port is on, as the open
// found them; the port's attributes report them.  Only the opens of the
// port (which hold portEntriesLock) write it, before the port's sessions use
// it, so it needs no lock of its own.
#ifndef TESSEL_ASRL_PORT_PORT_IDENTITY_H
#define TESSEL_ASRL_PORT_PORT_IDENTITY_H

#include <cstdio>

#include "platform/found_port.h"  // kInterface*
#include "visa.h"

class PortIdentity {
 public:
  ViUInt16 PortNumber() const { return portNumber_; }
  void SetPortNumber(ViUInt16 port) { portNumber_ = port; }
  // VI_ATTR_INTF_INST_NAME; a longer name is cut to the field.
  const char* InstanceName() const { return instanceName_; }
  void SetInstanceName(const char* name) {
    std::snprintf(instanceName_, sizeof instanceName_, "%s", name);
  }

  // kInterface* of the port's hardware.
  ViUInt32 InterfaceKind() const { return interfaceKind_; }
  bool Parallel() const { return interfaceKind_ == kInterfaceParallel; }
  bool Rs485() const { return interfaceKind_ == kInterfaceRs485; }
  void SetInterfaceKind(ViUInt32 kind) { interfaceKind_ = kind; }
  // Found on a recognised serial board, whose driver answers board requests.
  bool BoardPort() const { return isBoardPort_ != 0; }
  void SetBoardPort(bool board) { isBoardPort_ = board ? 1 : 0; }
  // What the system calls the hardware; empty when it said nothing.
  const char* HardwareDescription() const { return hardwareDescription_; }
  void SetHardwareDescription(const char* description) {
    std::snprintf(hardwareDescription_, sizeof hardwareDescription_, "%s", description);
  }

  // An RS-232 port on no board with no names: what a port is before its
  // device opens.  The port number stays.
  void Reset() {
    instanceName_[0] = '\0';
    interfaceKind_ = kInterfaceRs232;
    isBoardPort_ = 0;
    hardwareDescription_[0] = '\0';
  }

 private:
  ViUInt16 portNumber_ = 0;  // n of COMn, 1..256
  char instanceName_[256] = {};
  ViUInt32 interfaceKind_ = kInterfaceRs232;
  ViUInt32 isBoardPort_ = 0;
  char hardwareDescription_[256] = {};
};

#endif  // TESSEL_ASRL_PORT_PORT_IDENTITY_H
