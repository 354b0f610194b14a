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
  entry.SetOpen(0);
  entry.Requests().Reset();
  entry.Reading().Reset();
  entry.Writing().Reset();
  entry.Identity().Reset();
  entry.Events().Reset();
}

ViStatus SerialPort::CheckLineFormat(const LineValues& values) {
  ViStatus status;
  if ((status = portPlatform->ValidateBaud(values.baudRate)) < VI_SUCCESS) return status;
  if ((status = portPlatform->ValidateParity(values.parity)) < VI_SUCCESS) return status;
  if ((status = portPlatform->ValidateDataBits(values.dataBits)) < VI_SUCCESS) return status;
  return portPlatform->ValidateStopBits(values.stopBits);
}

ViStatus SerialPort::IsPortUsable() {
  const bool usable = portEntry.Identity().PortNumber() >= 1 &&
                      portEntry.Identity().PortNumber() <= kMaxPort && portEntry.IsOpen() != 0;
  return usable ? VI_SUCCESS : VI_ERROR_RSRC_NFOUND;
}
