// Line settings, modem and control lines, and the requests to the serial
// boards' driver.
#include <algorithm>
#include <cstdio>
#include <mutex>

#include "frame/plugin_state.h"
#include "frame/vcore.h"
#include "platform/port_platform.h"
#include "port/port_entry.h"
#include "port/serial_port.h"

namespace {

constexpr ViUInt32 kUnchanged = 0xFFFFFFFF;

bool Has(ViUInt16 flowControl, ViUInt16 flag) {
  return (flowControl & flag) != 0;
}

// XON is sent when the receive queue has drained to XonLim bytes, XOFF when
// it has XoffLim bytes of room left.
w32::WORD FlowLimit(ViUInt32 inputQueueSize) {
  return static_cast<w32::WORD>(std::clamp<ViUInt32>(inputQueueSize / 10, 16, 1024));
}

// The block for the stored state; false when parity or stop bits have no
// device value (they are then left 0).
bool FillDcb(const PortEntry& entry, w32::DCB* dcb) {
  *dcb = {};
  dcb->DCBlength = sizeof(w32::DCB);
  dcb->BaudRate = entry.baudRate;
  dcb->fBinary = 1;
  dcb->fParity = entry.parity == VI_ASRL_PAR_ODD || entry.parity == VI_ASRL_PAR_EVEN;
  const ViUInt16 flow = entry.flowControl;
  dcb->fOutxCtsFlow = Has(flow, VI_ASRL_FLOW_RTS_CTS);
  dcb->fOutxDsrFlow = Has(flow, VI_ASRL_FLOW_DTR_DSR);
  if (Has(flow, VI_ASRL_FLOW_DTR_DSR)) {
    dcb->fDtrControl = w32::DTR_CONTROL_HANDSHAKE;
  } else {
    dcb->fDtrControl = entry.dtrState != 0 ? w32::DTR_CONTROL_ENABLE : w32::DTR_CONTROL_DISABLE;
  }
  dcb->fOutX = Has(flow, VI_ASRL_FLOW_XON_XOFF);
  dcb->fInX = Has(flow, VI_ASRL_FLOW_XON_XOFF);
  dcb->fErrorChar = entry.parity != VI_ASRL_PAR_NONE;
  dcb->fNull = entry.discardNull != 0;
  if (Has(flow, VI_ASRL_FLOW_RTS_CTS)) {
    dcb->fRtsControl = w32::RTS_CONTROL_HANDSHAKE;
  } else {
    dcb->fRtsControl = entry.rtsState != 0 ? w32::RTS_CONTROL_ENABLE : w32::RTS_CONTROL_DISABLE;
  }
  dcb->XonLim = FlowLimit(entry.inputQueueSize);
  dcb->XoffLim = FlowLimit(entry.inputQueueSize);
  dcb->ByteSize = entry.dataBits;
  bool mapped = true;
  if (entry.parity <= VI_ASRL_PAR_SPACE) {
    dcb->Parity = static_cast<w32::BYTE>(entry.parity);
  } else {
    mapped = false;
  }
  switch (entry.stopBits) {
    case VI_ASRL_STOP_ONE:
      dcb->StopBits = w32::ONESTOPBIT;
      break;
    case VI_ASRL_STOP_ONE5:
      dcb->StopBits = w32::ONE5STOPBITS;
      break;
    case VI_ASRL_STOP_TWO:
      dcb->StopBits = w32::TWOSTOPBITS;
      break;
    default:
      mapped = false;
  }
  dcb->XonChar = static_cast<char>(entry.xonChar);
  dcb->XoffChar = static_cast<char>(entry.xoffChar);
  dcb->ErrorChar = static_cast<char>(entry.replaceChar);
  dcb->EvtChar = static_cast<char>(entry.eventChar);
  return mapped;
}

ViStatus LastMappedError() {
  return MapWin32Error(w32::GetLastError());
}

// SetLineState operations 0..11: the escape function, or for 6..9 the
// board driver's request.
constexpr w32::DWORD kEscapeFunction[] = {
    w32::SETRTS, w32::CLRRTS, w32::SETDTR, w32::CLRDTR, w32::SETBREAK, w32::CLRBREAK,
    0,           0,           0,           0,           w32::SETXON,   w32::SETXOFF};
constexpr w32::DWORD kDriverRequest[] = {kIoctlDcdOn, kIoctlDcdOff, kIoctlRiOn, kIoctlRiOff};

void RecordLineState(PortEntry& entry, ViUInt32 lineOp) {
  switch (lineOp) {
    case kOpRtsOn:
    case kOpRtsOff:
      entry.rtsState = lineOp == kOpRtsOn ? 1 : 0;
      break;
    case kOpDtrOn:
    case kOpDtrOff:
      entry.dtrState = lineOp == kOpDtrOn ? 1 : 0;
      break;
    case kOpBreakOn:
    case kOpBreakOff:
      entry.breakState = lineOp == kOpBreakOn ? 1 : 0;
      break;
    default:
      entry.transmitAllowed = lineOp == kOpXon ? 1 : 0;
  }
}

// RTS and DTR have a value only once they were set through this layer.
ViStatus StoredLine(ViInt16 state, ViUInt32* value) {
  if (state == kLineNeverSet) return VI_ERROR_SYSTEM_ERROR;
  *value = static_cast<ViUInt32>(static_cast<ViInt32>(state));
  return VI_SUCCESS;
}

// The answer of request kIoctlGetDetected232.  The fill values are ones the
// driver never returns: they stand when it writes nothing.
struct Detected232 {
  w32::DWORD role = 3;       // 0 DTE, 1 DCE
  w32::DWORD connected = 2;  // 0 or 1
};

}  // namespace

ViStatus CommSerialPort::ApplySettings() {
  w32::DCB dcb;
  const ViStatus result = FillDcb(portEntry, &dcb) ? VI_SUCCESS : VI_ERROR_NSUP_ATTR_STATE;
  if (IsParallel()) return result;
  if (!w32::SetCommState(deviceHandle, &dcb)) return LastMappedError();
  // A rate counts as set only when the device reports it back unchanged.
  w32::DCB readBack = {};
  if (!w32::GetCommState(deviceHandle, &readBack)) return LastMappedError();
  if (readBack.BaudRate != portEntry.baudRate) {
    char reason[96];
    std::snprintf(reason, sizeof reason, "the device runs at %lu baud when asked for %lu",
                  static_cast<unsigned long>(readBack.BaudRate),
                  static_cast<unsigned long>(portEntry.baudRate));
    vcoreNoteReason(VI_ERROR_NSUP_ATTR_STATE, reason);
    return VI_ERROR_NSUP_ATTR_STATE;
  }
  if (!w32::SetupComm(deviceHandle, portEntry.inputQueueSize, portEntry.outputQueueSize)) {
    return LastMappedError();
  }
  // Reads return at once with what has arrived; one write request lasts at
  // most writeTimeoutGranularity ms.
  if (ApplyWriteTimeout(writeTimeoutGranularity) < VI_SUCCESS) return LastMappedError();
  return result;
}

ViStatus CommSerialPort::ApplyWriteTimeout(ViUInt32 timeoutMs) {
  w32::COMMTIMEOUTS timeouts = {};
  timeouts.ReadIntervalTimeout = w32::MAXDWORD;
  timeouts.WriteTotalTimeoutConstant = timeoutMs;
  if (!w32::SetCommTimeouts(deviceHandle, &timeouts)) return VI_ERROR_SYSTEM_ERROR;
  appliedWriteTimeout = timeoutMs;
  return VI_SUCCESS;
}

ViStatus CommSerialPort::SetQueueSizes(ViUInt32 inputQueueSize, ViUInt32 outputQueueSize) {
  if (IsPortUsable() < VI_SUCCESS) return VI_ERROR_SYSTEM_ERROR;
  if (inputQueueSize != kUnchanged &&
      portPlatform->ValidateInputQueueSize(inputQueueSize) < VI_SUCCESS) {
    return VI_ERROR_INV_PARAMETER;
  }
  if (outputQueueSize != kUnchanged &&
      portPlatform->ValidateOutputQueueSize(outputQueueSize) < VI_SUCCESS) {
    return VI_ERROR_INV_PARAMETER;
  }
  if (inputQueueSize != kUnchanged) StoreInputQueueSize(&inputQueueSize);
  if (outputQueueSize != kUnchanged) StoreOutputQueueSize(&outputQueueSize);
  return ApplySettings() < VI_SUCCESS ? VI_ERROR_ALLOC : VI_SUCCESS;
}

ViStatus CommSerialPort::GetLineState(ViInt32 lineId, ViUInt32* value) {
  if (IsParallel()) return VI_ERROR_INV_SETUP;
  w32::DWORD modem = 0;
  if (!w32::GetCommModemStatus(deviceHandle, &modem)) return LastMappedError();
  switch (lineId) {
    case kLineRts:
      return StoredLine(portEntry.rtsState, value);
    case kLineCts:
      *value = modem & w32::MS_CTS_ON;
      return VI_SUCCESS;
    case kLineDtr:
      return StoredLine(portEntry.dtrState, value);
    case kLineDsr:
      *value = modem & w32::MS_DSR_ON;
      return VI_SUCCESS;
    case kLineRi:
      *value = modem & w32::MS_RING_ON;
      return VI_SUCCESS;
    case kLineDcd:
      *value = modem & w32::MS_RLSD_ON;
      return VI_SUCCESS;
    case kLineBreak:
      *value = static_cast<ViUInt32>(static_cast<ViInt32>(portEntry.breakState));
      return VI_SUCCESS;
    case kLineTransmitAllowed:
      *value = portEntry.transmitAllowed;
      return VI_SUCCESS;
    default:
      return VI_ERROR_INV_PARAMETER;
  }
}

ViStatus CommSerialPort::SetLineState(ViUInt32 lineOp) {
  if (IsParallel()) return VI_ERROR_INV_SETUP;
  if (lineOp >= kOpDcdOn && lineOp <= kOpRiOff) {
    // The port drives DCD and RI only while it works as DCE.
    if (portEntry.wireMode == VI_ASRL_WIRE_232_AUTO) {
      ViUInt16 detected = 0;
      if (GetDetected232Mode(&detected) != VI_SUCCESS || detected != VI_ASRL_WIRE_232_DCE) {
        return VI_ERROR_ATTR_READONLY;
      }
    }
    w32::DWORD returned = 0;
    const ViStatus status =
        DriverControl(kDriverRequest[lineOp - kOpDcdOn], nullptr, 0, nullptr, 0, &returned);
    return status < VI_SUCCESS ? VI_ERROR_ATTR_READONLY : VI_SUCCESS;
  }
  if (lineOp > kOpXoff) return VI_ERROR_INV_PARAMETER;
  // A device without the line (a pty has no modem lines) cannot take the
  // state: that is a state this port does not support, not a system failure.
  if (!w32::EscapeCommFunction(deviceHandle, kEscapeFunction[lineOp])) {
    if (w32::GetLastError() == w32::ERROR_NOT_SUPPORTED) return VI_ERROR_NSUP_ATTR_STATE;
    return LastMappedError();
  }
  RecordLineState(portEntry, lineOp);
  return VI_SUCCESS;
}

ViStatus CommSerialPort::DriverControl(w32::DWORD code, void* input, w32::DWORD inputLength,
                                       void* output, w32::DWORD outputLength,
                                       w32::DWORD* returned) {
  std::lock_guard<std::mutex> hold(portEntry.controlLock);
  w32::OVERLAPPED* record = &portEntry.controlRequest;
  ViStatus status = VI_SUCCESS;
  if (!w32::DeviceIoControl(deviceHandle, code, input, inputLength, output, outputLength, returned,
                            record)) {
    w32::DWORD error = w32::GetLastError();
    // A request that went on in the background reports its own end result.
    if (error == w32::ERROR_IO_PENDING) {
      error = w32::GetOverlappedResult(deviceHandle, record, returned, w32::TRUE)
                  ? 0
                  : w32::GetLastError();
    }
    status = error == w32::ERROR_IO_PENDING ? VI_SUCCESS : MapWin32Error(error);
  }
  w32::ResetEvent(record->hEvent);
  return status;
}

ViStatus CommSerialPort::Get232WireMode(ViUInt16* mode) {
  w32::DWORD role = 3;
  w32::DWORD returned = 0;
  // Without the board driver the port reads as DTE.
  if (DriverControl(kIoctlGet232Role, nullptr, 0, &role, sizeof role, &returned) < VI_SUCCESS) {
    role = 0;
  }
  *mode = role <= 2 ? static_cast<ViUInt16>(VI_ASRL_WIRE_232_DTE + role)
                    : static_cast<ViUInt16>(VI_ASRL_WIRE_232_DTE);
  return VI_SUCCESS;
}

ViStatus CommSerialPort::Set232WireMode(ViUInt16 mode) {
  if (mode < VI_ASRL_WIRE_232_DTE || mode > VI_ASRL_WIRE_232_AUTO) return VI_ERROR_INV_PARAMETER;
  w32::DWORD role = mode - VI_ASRL_WIRE_232_DTE;
  w32::DWORD returned = 0;
  if (DriverControl(kIoctlSet232Role, &role, sizeof role, nullptr, 0, &returned) < VI_SUCCESS &&
      mode != VI_ASRL_WIRE_232_DTE) {
    return VI_ERROR_NSUP_ATTR_STATE;  // DTE is what a port without the driver is anyway
  }
  portEntry.wireMode = mode;
  return VI_SUCCESS;
}

ViStatus CommSerialPort::Set485WireMode(ViInt16 mode) {
  if (mode < VI_ASRL_WIRE_485_4 || mode > VI_ASRL_WIRE_485_2_AUTO) return VI_ERROR_INV_PARAMETER;
  w32::DWORD request = 0x80 + static_cast<w32::DWORD>(mode);
  w32::DWORD returned = 0;
  const ViStatus status =
      DriverControl(kIoctlSet485Mode, &request, sizeof request, nullptr, 0, &returned);
  if (status < VI_SUCCESS) return status;
  portEntry.wireMode = static_cast<ViUInt16>(mode);
  return VI_SUCCESS;
}

ViStatus CommSerialPort::GetConnected(ViUInt16* connected) {
  Detected232 answer;
  w32::DWORD returned = 0;
  const ViStatus status =
      DriverControl(kIoctlGetDetected232, nullptr, 0, &answer, sizeof answer, &returned);
  if (status < VI_SUCCESS || answer.connected > 1) {
    *connected = 0;
    return VI_ERROR_NSUP_ATTR;
  }
  *connected = static_cast<ViUInt16>(answer.connected);
  return VI_SUCCESS;
}

ViStatus CommSerialPort::GetLowLatency(ViUInt16* inEffect) {
  w32::DWORD answer = 0;
  w32::DWORD returned = 0;
  const ViStatus status = DriverControl(w32::IOCTL_TERMINAL_GET_LOW_LATENCY, nullptr, 0, &answer,
                                        sizeof answer, &returned);
  *inEffect = status >= VI_SUCCESS && returned == sizeof answer && answer == 1 ? VI_TRUE : VI_FALSE;
  return VI_SUCCESS;
}

ViStatus CommSerialPort::GetIdentity(w32::TERMINAL_IDENTITY* identity) {
  w32::DWORD returned = 0;
  const ViStatus status = DriverControl(w32::IOCTL_TERMINAL_GET_IDENTITY, nullptr, 0, identity,
                                        sizeof *identity, &returned);
  if (status < VI_SUCCESS || returned != sizeof *identity) return VI_ERROR_NSUP_ATTR;
  return VI_SUCCESS;
}

ViStatus CommSerialPort::GetDetected232Mode(ViUInt16* mode) {
  Detected232 answer;
  w32::DWORD returned = 0;
  const ViStatus status =
      DriverControl(kIoctlGetDetected232, nullptr, 0, &answer, sizeof answer, &returned);
  if (status < VI_SUCCESS || answer.role > 1) {
    *mode = 0xFFFF;
    return VI_ERROR_NSUP_ATTR;
  }
  *mode = static_cast<ViUInt16>(VI_ASRL_WIRE_232_DTE + answer.role);
  return VI_SUCCESS;
}
