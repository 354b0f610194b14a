#include "frame/plugin_state.h"
#include "platform/port_platform.h"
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

// The platform keeps what identification needs for the whole process.
ViStatus Win32SerialPort::IdentifyHardware(const char* deviceName, ViUInt16* found,
                                           ViUInt32* interfaceKind, ViUInt32* isBoardPort,
                                           char* description) {
  auto* platform = dynamic_cast<Win32PortPlatform*>(portPlatform.get());
  if (platform == nullptr) {
    *found = 0;
    description[0] = '\0';
    return VI_ERROR_RSRC_NFOUND;
  }
  return platform->IdentifyHardware(deviceName, found, interfaceKind, isBoardPort, description);
}
