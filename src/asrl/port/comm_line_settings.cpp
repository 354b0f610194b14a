// Line settings, modem and control lines, and the requests to the serial
// boards' driver.
#include <cstdio>
#include <mutex>

#include "frame/plugin_state.h"
#include "frame/vcore.h"
#include "platform/port_platform.h"
#include "port/port_entry.h"
#include "port/serial_port.h"

namespace {

ViStatus LastMappedError() {
  return MapWin32Error(w32::GetLastError());
}

// SetLineState operations 0..11: the escape function, or for 6..9 the
// board driver's request.
constexpr w32::DWORD kEscapeFunction[] = {
    w32::SETRTS, w32::CLRRTS, w32::SETDTR, w32::CLRDTR, w32::SETBREAK, w32::CLRBREAK,
    0,           0,           0,           0,           w32::SETXON,   w32::SETXOFF};
constexpr w32::DWORD kDriverRequest[] = {kIoctlDcdOn, kIoctlDcdOff, kIoctlRiOn, kIoctlRiOff};

// The answer of request kIoctlGetDetected232.  The fill values are ones the
// driver never returns: they stand when it writes nothing.
struct Detected232 {
  w32::DWORD role = 3;       // 0 DTE, 1 DCE
  w32::DWORD connected = 2;  // 0 or 1
};

}  // namespace

ViStatus CommSerialPort::SetState(const w32::DCB& dcb, bool* taken) {
  w32::DCB asked = dcb;
  *taken = false;
  if (!w32::SetCommState(deviceHandle, &asked)) return LastMappedError();
  *taken = true;
  w32::DCB readBack = {};
  if (!w32::GetCommState(deviceHandle, &readBack)) return LastMappedError();
  if (readBack.BaudRate != dcb.BaudRate) {
    char reason[96];
    std::snprintf(reason, sizeof reason, "the device runs at %lu baud when asked for %lu",
                  static_cast<unsigned long>(readBack.BaudRate),
                  static_cast<unsigned long>(dcb.BaudRate));
    vcoreNoteReason(VI_ERROR_NSUP_ATTR_STATE, reason);
    return VI_ERROR_NSUP_ATTR_STATE;
  }
  return VI_SUCCESS;
}

ViStatus CommSerialPort::ProgramOpened(const LineProgram& program) {
  if (IsParallel()) return VI_SUCCESS;
  if (!program.mapped) return VI_ERROR_NSUP_ATTR_STATE;
  bool taken = false;
  const ViStatus status = SetState(program.dcb, &taken);
  if (status < VI_SUCCESS) return status;
  if (!w32::SetupComm(deviceHandle, program.inputQueueSize, program.outputQueueSize)) {
    return LastMappedError();
  }
  // Reads return at once with what has arrived; one write request lasts at
  // most writeTimeoutGranularity ms.
  if (ApplyWriteTimeout(writeTimeoutGranularity) < VI_SUCCESS) return LastMappedError();
  return VI_SUCCESS;
}

// The queues are sized again only when their sizes change.  What went wrong
// is reported as it was noted; putting `current` back notes nothing over it.
ViStatus CommSerialPort::Program(const LineProgram& next, const LineProgram& current) {
  if (IsParallel()) return VI_SUCCESS;
  bool taken = false;
  ViStatus status = SetState(next.dcb, &taken);
  const bool resized = next.inputQueueSize != current.inputQueueSize ||
                       next.outputQueueSize != current.outputQueueSize;
  if (status >= VI_SUCCESS && resized &&
      !w32::SetupComm(deviceHandle, next.inputQueueSize, next.outputQueueSize)) {
    status = LastMappedError();
  }
  if (status < VI_SUCCESS && taken && status != VI_ERROR_CONN_LOST) {
    w32::DCB previous = current.dcb;
    w32::SetCommState(deviceHandle, &previous);
  }
  return status;
}

ViStatus CommSerialPort::ApplyWriteTimeout(ViUInt32 timeoutMs) {
  w32::COMMTIMEOUTS timeouts = {};
  timeouts.ReadIntervalTimeout = w32::MAXDWORD;
  timeouts.WriteTotalTimeoutConstant = timeoutMs;
  if (!w32::SetCommTimeouts(deviceHandle, &timeouts)) return VI_ERROR_SYSTEM_ERROR;
  appliedWriteTimeout = timeoutMs;
  return VI_SUCCESS;
}

ViStatus CommSerialPort::GetModemStatus(w32::DWORD* modem) {
  if (IsParallel()) return VI_ERROR_INV_SETUP;
  return w32::GetCommModemStatus(deviceHandle, modem) ? VI_SUCCESS : LastMappedError();
}

ViStatus CommSerialPort::SetLineState(ViUInt32 lineOp) {
  if (IsParallel()) return VI_ERROR_INV_SETUP;
  if (lineOp >= kOpDcdOn && lineOp <= kOpRiOff) {
    // The port drives DCD and RI only while it works as DCE.
    if (portEntry.Requests().WireMode() == VI_ASRL_WIRE_232_AUTO) {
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
  return VI_SUCCESS;
}

ViStatus CommSerialPort::DriverControl(w32::DWORD code, void* input, w32::DWORD inputLength,
                                       void* output, w32::DWORD outputLength,
                                       w32::DWORD* returned) {
  return portEntry.Requests().Control([&](w32::OVERLAPPED* record) {
    ViStatus status = VI_SUCCESS;
    if (!w32::DeviceIoControl(deviceHandle, code, input, inputLength, output, outputLength,
                              returned, record)) {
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
  });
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
  portEntry.Requests().SetWireMode(mode);
  return VI_SUCCESS;
}

ViStatus CommSerialPort::Set485WireMode(ViInt16 mode) {
  if (mode < VI_ASRL_WIRE_485_4 || mode > VI_ASRL_WIRE_485_2_AUTO) return VI_ERROR_INV_PARAMETER;
  w32::DWORD request = 0x80 + static_cast<w32::DWORD>(mode);
  w32::DWORD returned = 0;
  const ViStatus status =
      DriverControl(kIoctlSet485Mode, &request, sizeof request, nullptr, 0, &returned);
  if (status < VI_SUCCESS) return status;
  portEntry.Requests().SetWireMode(static_cast<ViUInt16>(mode));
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
