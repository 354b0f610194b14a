#include "port/port_entry.h"
#include "port/serial_port.h"

ViStatus Win32SerialPort::Get485WireMode(ViUInt16* mode) {
  w32::DWORD answer = 4;  // never returned by the driver: stands when it writes nothing
  w32::DWORD returned = 0;
  const ViStatus status =
      DriverControl(kIoctlGet485Mode, nullptr, 0, &answer, sizeof answer, &returned);
  *mode = status >= VI_SUCCESS && answer <= VI_ASRL_WIRE_485_2_AUTO ? static_cast<ViUInt16>(answer)
                                                                    : kWireModeUnknown;
  return VI_SUCCESS;
}

// No source of hardware records is consulted yet: every port is an ordinary
// one, with no description.
ViStatus Win32SerialPort::IdentifyHardware(const char*, ViUInt16* found, ViUInt32*, ViUInt32*,
                                           char* description) {
  *found = 0;
  description[0] = '\0';
  return VI_ERROR_RSRC_NFOUND;
}
