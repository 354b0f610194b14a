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
  entry.identity.instanceName[0] = '\0';
  entry.requests.lineErrors = 0;
  entry.reading.Reset();
  entry.writing.Reset();
  entry.identity.interfaceKind = kInterfaceRs232;
  entry.identity.isBoardPort = 0;
  entry.requests.wireMode = kWireModeUnknown;
  entry.identity.hardwareDescription[0] = '\0';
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
  const bool usable = portEntry.identity.portNumber >= 1 &&
                      portEntry.identity.portNumber <= kMaxPort && portEntry.isOpen != 0;
  return usable ? VI_SUCCESS : VI_ERROR_RSRC_NFOUND;
}
