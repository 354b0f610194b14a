#include "port/serial_port.h"

#include "frame/plugin_state.h"
#include "platform/port_platform.h"
#include "port/port_entry.h"

SerialPort::SerialPort(PortEntry& owner) : portEntry(owner) {
  deviceHandle = nullptr;
  constructStatus = 0;
  ResetPortState();
}

void SerialPort::ResetPortState() {
  PortEntry& entry = portEntry;
  deviceHandle = nullptr;
  entry.isOpen = 0;
  entry.instanceName[0] = '\0';
  entry.lineErrors = 0;
  entry.reading.Reset();
  entry.writing.Reset();
  entry.interfaceKind = kInterfaceRs232;
  entry.isBoardPort = 0;
  entry.wireMode = kWireModeUnknown;
  entry.hardwareDescription[0] = '\0';
  entry.eventWatch.monitorRunning = 0;
  entry.eventWatch.monitorStop = 1;
}

ViStatus SerialPort::CheckLineFormat(const LineValues& values) {
  ViStatus status;
  if ((status = portPlatform->ValidateBaud(values.baudRate)) < VI_SUCCESS) return status;
  if ((status = portPlatform->ValidateParity(values.parity)) < VI_SUCCESS) return status;
  if ((status = portPlatform->ValidateDataBits(values.dataBits)) < VI_SUCCESS) return status;
  return portPlatform->ValidateStopBits(values.stopBits);
}

ViStatus SerialPort::IsPortUsable() {
  const bool usable =
      portEntry.portNumber >= 1 && portEntry.portNumber <= kMaxPort && portEntry.isOpen != 0;
  return usable ? VI_SUCCESS : VI_ERROR_RSRC_NFOUND;
}
