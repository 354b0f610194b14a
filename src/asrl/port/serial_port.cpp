#include "port/serial_port.h"

#include "frame/plugin_state.h"
#include "frame/vcore.h"
#include "platform/port_platform.h"
#include "port/port_entry.h"

SerialPort::SerialPort(PortEntry& owner) : portEntry(owner) {
  deviceHandle = nullptr;
  constructStatus = 0;
  ResetSettings();
}

void SerialPort::ResetSettings() {
  PortEntry& entry = portEntry;
  deviceHandle = nullptr;
  entry.isOpen = 0;
  entry.instanceName[0] = '\0';
  entry.lineErrors = 0;
  entry.baudRate = 9600;
  entry.parity = VI_ASRL_PAR_NONE;
  entry.dataBits = 8;
  entry.stopBits = VI_ASRL_STOP_ONE;
  entry.inputQueueSize = 640;
  entry.outputQueueSize = 640;
  entry.flushAfterWrite = 1;
  entry.flowControl = VI_ASRL_FLOW_NONE;
  entry.xonChar = 0x11;
  entry.xoffChar = 0x13;
  entry.replaceChar = 0;
  entry.rtsState = kLineNeverSet;
  entry.dtrState = kLineNeverSet;
  entry.breakState = 0;
  entry.discardNull = 0;
  entry.transmitAllowed = 1;
  entry.reading.Reset();
  entry.writing.Reset();
  entry.interfaceKind = kInterfaceRs232;
  entry.isBoardPort = 0;
  entry.wireMode = kWireModeUnknown;
  entry.hardwareDescription[0] = '\0';
  entry.monitorRunning = 0;
  entry.monitorStop = 1;
}

ViStatus SerialPort::CheckAndStoreLineFormat(ViUInt32 baud, ViUInt16 parity, ViUInt16 dataBits,
                                             ViUInt16 stopBits) {
  ViStatus status;
  if ((status = portPlatform->ValidateBaud(baud)) < VI_SUCCESS) return status;
  if ((status = portPlatform->ValidateParity(parity)) < VI_SUCCESS) return status;
  if ((status = portPlatform->ValidateDataBits(dataBits)) < VI_SUCCESS) return status;
  if ((status = portPlatform->ValidateStopBits(stopBits)) < VI_SUCCESS) return status;
  StoreParity(parity);
  StoreBaud(baud);
  StoreDataBits(static_cast<ViUInt8>(dataBits));
  StoreStopBits(static_cast<ViUInt8>(stopBits));
  return VI_SUCCESS;
}

ViStatus SerialPort::SetLineFormat(ViUInt32 baud, ViUInt16 parity, ViUInt16 dataBits,
                                   ViUInt16 stopBits) {
  const ViStatus status = CheckAndStoreLineFormat(baud, parity, dataBits, stopBits);
  return status < VI_SUCCESS ? status : ApplySettings();
}

ViStatus SerialPort::SetSpecialChars(ViUInt8 replaceChar, ViUInt8 xonChar, ViUInt8 xoffChar) {
  portEntry.replaceChar = replaceChar;
  portEntry.xonChar = xonChar;
  portEntry.xoffChar = xoffChar;
  return ApplySettings();
}

ViStatus SerialPort::SetDiscardNull(ViUInt16 enable) {
  portEntry.discardNull = enable != 0 ? 1 : 0;
  return ApplySettings();
}

// A flow control the device refuses is taken back at once: kept, it would
// make every later change of the line format fail as well.
ViStatus SerialPort::SetFlowControl(ViUInt16 flowControl) {
  const ViUInt16 previous = portEntry.flowControl;
  portEntry.flowControl = flowControl;
  const ViStatus status = ApplySettings();
  if (status < VI_SUCCESS && status != VI_ERROR_CONN_LOST) {
    portEntry.flowControl = previous;
    ApplySettings();
  }
  return status;
}

ViStatus SerialPort::StoreDataBits(ViUInt8 dataBits) {
  portEntry.dataBits = dataBits;
  return VI_SUCCESS;
}

ViStatus SerialPort::StoreParity(ViUInt16 parity) {
  portEntry.parity = parity;
  return VI_SUCCESS;
}

ViStatus SerialPort::StoreBaud(ViUInt32 baud) {
  portEntry.baudRate = baud;
  return VI_SUCCESS;
}

ViStatus SerialPort::StoreStopBits(ViUInt8 stopBits) {
  portEntry.stopBits = stopBits;
  return VI_SUCCESS;
}

ViStatus SerialPort::StoreInputQueueSize(ViUInt32* size) {
  const ViStatus status = portPlatform->ValidateInputQueueSize(*size);
  if (status < VI_SUCCESS) return status;
  portEntry.inputQueueSize = RoundQueueSize(*size);
  *size = portEntry.inputQueueSize;
  return VI_SUCCESS;
}

ViStatus SerialPort::StoreOutputQueueSize(ViUInt32* size) {
  const ViStatus status = portPlatform->ValidateOutputQueueSize(*size);
  if (status < VI_SUCCESS) return status;
  portEntry.outputQueueSize = RoundQueueSize(*size);
  *size = portEntry.outputQueueSize;
  return VI_SUCCESS;
}

// The break is a line state like the others: no setting changes under it.
ViStatus SerialPort::SendBreak(ViInt16 durationMs) {
  std::lock_guard lock(portEntry.settingsLock);
  SetLineState(kOpBreakOn);
  vcoreSleep(static_cast<ViUInt32>(durationMs));
  return SetLineState(kOpBreakOff);
}

ViStatus SerialPort::IsPortUsable() {
  const bool usable =
      portEntry.portNumber >= 1 && portEntry.portNumber <= kMaxPort && portEntry.isOpen != 0;
  return usable ? VI_SUCCESS : VI_ERROR_RSRC_NFOUND;
}

// Queues have an even size of at least 32 bytes; 0 asks for the default.
ViUInt32 SerialPort::RoundQueueSize(ViUInt32 size) {
  if (size == 0) return 640;
  if (size < 32) return 32;
  return size % 2 == 1 ? size + 1 : size;
}
