// Opening and closing the device, and the overlapped transfers.  Every
// transfer is one request, waited for at once; the device is programmed so
// that a read returns what has arrived and a write gives up after
// writeTimeoutGranularity ms, so transfers are short and the session layer
// loops.
#include <algorithm>
#include <cstring>

#include "config/config_records.h"
#include "frame/plugin_state.h"
#include "frame/vcore.h"
#include "platform/port_platform.h"
#include "port/port_entry.h"
#include "port/serial_port.h"

namespace {

constexpr w32::DWORD kPurgeAll =
    w32::PURGE_TXABORT | w32::PURGE_RXABORT | w32::PURGE_TXCLEAR | w32::PURGE_RXCLEAR;
constexpr w32::DWORD kPurgeInput = w32::PURGE_RXABORT | w32::PURGE_RXCLEAR;
constexpr w32::DWORD kPurgeOutput = w32::PURGE_TXABORT | w32::PURGE_TXCLEAR;

// The code a polled request gives when its time ran out.
constexpr w32::DWORD kRequestTimedOut = w32::ERROR_COUNTER_TIMEOUT;

bool IsDone(w32::DWORD error) {
  return error == 0 || error == w32::ERROR_IO_PENDING;
}

}  // namespace

CommSerialPort::CommSerialPort(PortEntry& owner) : SerialPort(owner) {
  writeTimeoutGranularity = portPlatform->writeTimeoutGranularity;
}

bool CommSerialPort::IsParallel() const {
  return portEntry.Identity().Parallel();
}

ViStatus CommSerialPort::InitOverlapped(w32::OVERLAPPED* record, w32::BOOL manualReset) {
  *record = {};
  record->hEvent = w32::CreateEventA(nullptr, manualReset, w32::FALSE, nullptr);
  return record->hEvent != nullptr ? VI_SUCCESS : VI_ERROR_ALLOC;
}

ViStatus CommSerialPort::FreeOverlapped(w32::OVERLAPPED* record) {
  ViStatus status = VI_SUCCESS;
  if (record->hEvent != nullptr && !w32::CloseHandle(record->hEvent)) {
    status = VI_ERROR_CLOSING_FAILED;
  }
  *record = {};
  return status;
}

ViStatus CommSerialPort::PrepareOpen(ViUInt16 portNumber, const char* deviceName, char* devicePath,
                                     const LineValues& wanted, LineValues* opened) {
  portPlatform->BuildDevicePath(portNumber, deviceName, devicePath);
  ViStatus status;
  if ((status = portPlatform->ValidateInputQueueSize(wanted.inputQueueSize)) < VI_SUCCESS) {
    return status;
  }
  if ((status = portPlatform->ValidateOutputQueueSize(wanted.outputQueueSize)) < VI_SUCCESS) {
    return status;
  }
  *opened = wanted;
  // A parallel port has no line format.
  if (std::strstr(devicePath, "LPT") != nullptr) {
    portEntry.Identity().SetInterfaceKind(kInterfaceParallel);
    const LineValues defaults;
    opened->baudRate = defaults.baudRate;
    opened->parity = defaults.parity;
    opened->dataBits = defaults.dataBits;
    opened->stopBits = defaults.stopBits;
  } else if ((status = CheckLineFormat(wanted)) < VI_SUCCESS) {
    return status;
  }
  opened->inputQueueSize = RoundQueueSize(wanted.inputQueueSize);
  opened->outputQueueSize = RoundQueueSize(wanted.outputQueueSize);
  return VI_SUCCESS;
}

ViStatus CommSerialPort::Open(ViUInt16 portNumber, const char* deviceName, const LineValues& wanted,
                              LineValues* opened) {
  if (portEntry.IsOpen() != 0) return VI_ERROR_RSRC_BUSY;
  ResetPortState();
  portEntry.Identity().SetPortNumber(portNumber);
  char devicePath[512];
  ViStatus status = PrepareOpen(portNumber, deviceName, devicePath, wanted, opened);
  if (status < VI_SUCCESS) return status;
  status = portPlatform->OpenDevice(portNumber, deviceName, &deviceHandle, nullptr);
  if (status < VI_SUCCESS) return status;
  portEntry.SetOpen(1);
  if ((status = ProgramOpened(BuildProgram(*opened))) < VI_SUCCESS) {
    Close();
    return status;
  }
  for (auto [record, manualReset] : {std::pair{&portEntry.Requests().ReadRecord(), w32::TRUE},
                                     std::pair{&portEntry.Requests().WriteRecord(), w32::TRUE},
                                     std::pair{&portEntry.Events().Request(), w32::FALSE},
                                     std::pair{&portEntry.Requests().ControlRecord(), w32::TRUE}}) {
    if ((status = InitOverlapped(record, manualReset)) < VI_SUCCESS) {
      Close();
      return status;
    }
  }
  const char* lastBackslash = std::strrchr(devicePath, '\\');
  ViUInt16 found = 0;
  PortIdentity& identity = portEntry.Identity();
  ViUInt32 interfaceKind = identity.InterfaceKind();
  ViUInt32 isBoardPort = identity.BoardPort() ? 1 : 0;
  char description[256] = {};
  IdentifyHardware(lastBackslash != nullptr ? lastBackslash + 1 : devicePath, &found,
                   &interfaceKind, &isBoardPort, description);
  identity.SetInterfaceKind(interfaceKind);
  identity.SetBoardPort(isBoardPort != 0);
  identity.SetHardwareDescription(description);
  // Stale errors go, with the bytes received with them.
  if (TakeLineError() < VI_SUCCESS) DiscardInput();
  return VI_SUCCESS;
}

// The monitor ends before the device closes, so it never issues a request
// on a handle value that is closed (and may already name something else).
ViStatus CommSerialPort::Close() {
  if (portEntry.IsOpen() == 0) return VI_SUCCESS;
  StopMonitor();
  ViStatus status = VI_SUCCESS;
  if (!IsParallel() && !w32::PurgeComm(deviceHandle, kPurgeAll)) status = VI_ERROR_SYSTEM_ERROR;
  if (portPlatform->CloseDevice(deviceHandle) < VI_SUCCESS) status = VI_ERROR_CLOSING_FAILED;
  portEntry.SetOpen(0);
  FreeOverlapped(&portEntry.Requests().ReadRecord());
  FreeOverlapped(&portEntry.Requests().WriteRecord());
  FreeOverlapped(&portEntry.Events().Request());
  FreeOverlapped(&portEntry.Requests().ControlRecord());
  return status;
}

w32::DWORD CommSerialPort::WaitOverlappedPolled(w32::DWORD* transferred, ViUInt32 timeoutMs,
                                                w32::OVERLAPPED* record) {
  const ViUInt32 start = vcoreGetTickMs();
  if (w32::GetOverlappedResult(deviceHandle, record, transferred, w32::FALSE)) return 0;
  w32::DWORD result = w32::GetLastError();
  while (result == w32::ERROR_IO_INCOMPLETE) {
    if (timeoutMs != w32::INFINITE && vcoreGetTickMs() - start >= timeoutMs) break;
    vcoreSleep(1);
    if (w32::GetOverlappedResult(deviceHandle, record, transferred, w32::FALSE)) return 0;
    result = w32::GetLastError();
  }
  if (result != w32::ERROR_IO_INCOMPLETE) return result;
  // Out of time: the request is cancelled and its end collected, so that
  // the record is free again.
  result = kRequestTimedOut;
  if (!w32::CancelIo(deviceHandle)) {
    result = w32::GetLastError();
    w32::SetEvent(record->hEvent);
  }
  w32::GetOverlappedResult(deviceHandle, record, transferred, w32::TRUE);
  w32::ResetEvent(record->hEvent);
  return result;
}

w32::DWORD CommSerialPort::AwaitRequest(w32::OVERLAPPED* record, w32::DWORD* transferred,
                                        ViUInt32 timeoutMs) {
  if (IsParallel()) return WaitOverlappedPolled(transferred, timeoutMs, record);
  if (w32::GetOverlappedResult(deviceHandle, record, transferred, w32::TRUE)) return 0;
  return w32::GetLastError();
}

w32::DWORD CommSerialPort::WriteChunk(ViUInt32 count) {
  ViUInt32 queued = 0;
  if (GetOutputCount(&queued) < VI_SUCCESS) queued = 0;
  const ViUInt32 size = portEntry.Line().OutputQueueSize();
  const ViUInt32 space = queued >= size ? 0 : size - queued;
  return std::min(count, space);
}

// A request lasts no longer than what is left of the write, so a write
// ends within a few milliseconds of its time-out instead of at the next
// multiple of the granularity.
ViStatus CommSerialPort::Write(const void* data, ViUInt32 count, ViUInt32* written,
                               ViUInt32 timeoutMs) {
  if (!IsParallel() && writeTimeoutGranularity != 0) {
    const ViUInt32 limit = std::clamp<ViUInt32>(timeoutMs, 1, writeTimeoutGranularity);
    if (limit != appliedWriteTimeout) ApplyWriteTimeout(limit);
  }
  w32::OVERLAPPED* record = &portEntry.Requests().WriteRecord();
  w32::DWORD n = 0;
  w32::DWORD error = 0;
  if (!w32::WriteFile(deviceHandle, data, WriteChunk(count), &n, record)) {
    error = w32::GetLastError();
    if (error == w32::ERROR_IO_PENDING) error = AwaitRequest(record, &n, timeoutMs);
  }
  ViStatus status = VI_SUCCESS;
  if (!IsDone(error)) {
    // A write cut short by the device's time-out, or by a full transmit
    // queue, succeeds with what was sent.
    status = MapWin32Error(error);
    w32::DWORD errors = 0;
    AccumulateLineErrors(&errors);
    if (status == VI_ERROR_TMO || (errors & w32::CE_TXFULL) != 0) status = VI_SUCCESS;
  }
  w32::ResetEvent(record->hEvent);
  *written = n;
  return status;
}

ViStatus CommSerialPort::Read(void* buffer, ViUInt32 count, ViUInt32* read, ViUInt32 timeoutMs) {
  *read = 0;
  w32::OVERLAPPED* record = &portEntry.Requests().ReadRecord();
  w32::DWORD n = 0;
  w32::DWORD error = 0;
  if (!w32::ReadFile(deviceHandle, buffer, count, &n, record)) {
    error = w32::GetLastError();
    if (error == w32::ERROR_IO_PENDING) error = AwaitRequest(record, &n, timeoutMs);
  }
  const ViStatus status = IsDone(error) ? VI_SUCCESS : MapWin32Error(error);
  w32::ResetEvent(record->hEvent);
  *read += n;
  return status;
}

ViStatus CommSerialPort::BeginWrite(const void* data, ViUInt32 count, ViUInt32* written) {
  *written = 0;
  w32::OVERLAPPED* record = &portEntry.Requests().WriteRecord();
  w32::DWORD n = 0;
  if (w32::WriteFile(deviceHandle, data, WriteChunk(count), &n, record)) {
    *written = n;
    return VI_SUCCESS_SYNC;
  }
  const w32::DWORD error = w32::GetLastError();
  if (error == w32::ERROR_IO_PENDING) return VI_SUCCESS;
  const ViStatus status = MapWin32Error(error);
  const ViStatus lineError = TakeLineError();
  if (lineError < VI_SUCCESS) {
    *written = n;
    w32::ResetEvent(record->hEvent);
    return lineError;
  }
  // EndWrite collects a write that timed out like a pending one.
  if (status == VI_ERROR_TMO) return VI_SUCCESS;
  *written = n;
  w32::ResetEvent(record->hEvent);
  return status;
}

ViStatus CommSerialPort::EndWrite(ViUInt32* written, ViUInt32 timeoutMs) {
  *written = 0;
  const ViUInt32 start = vcoreGetTickMs();
  w32::OVERLAPPED* record = &portEntry.Requests().WriteRecord();
  w32::DWORD n = 0;
  w32::DWORD error = 0;
  if (timeoutMs == w32::INFINITE) {
    if (w32::GetOverlappedResult(deviceHandle, record, &n, w32::TRUE)) {
      *written = n;
      return VI_SUCCESS;
    }
    error = w32::GetLastError();
  } else {
    // Callers look once (0) or wait without limit, so this does not pause.
    for (;;) {
      if (w32::GetOverlappedResult(deviceHandle, record, &n, w32::FALSE)) {
        *written = n;
        w32::ResetEvent(record->hEvent);
        return VI_SUCCESS;
      }
      error = w32::GetLastError();
      if (error != w32::ERROR_IO_INCOMPLETE) break;
      if (vcoreGetTickMs() - start >= timeoutMs) return VI_ERROR_TMO;  // left running
    }
  }
  ViStatus status = MapWin32Error(error);
  w32::ResetEvent(record->hEvent);
  *written = n;
  if (status == VI_ERROR_TMO) status = VI_SUCCESS;
  const ViStatus lineError = TakeLineError();
  return lineError < VI_SUCCESS ? lineError : status;
}

ViStatus CommSerialPort::ReadQueueCounts(w32::COMSTAT* stat) {
  *stat = {};
  if (IsParallel()) return VI_SUCCESS;
  w32::DWORD errors = 0;
  if (!w32::ClearCommError(deviceHandle, &errors, stat)) return MapWin32Error(w32::GetLastError());
  portEntry.Requests().NoteLineErrors(errors);
  return VI_SUCCESS;
}

ViStatus CommSerialPort::GetInputCount(ViUInt32* count) {
  w32::COMSTAT stat;
  const ViStatus status = ReadQueueCounts(&stat);
  *count = stat.cbInQue;
  return status;
}

// Asked before and after every write: the input side is left alone, so a
// query costs no look at the input it has not yet been answered on.
ViStatus CommSerialPort::GetOutputCount(ViUInt32* count) {
  *count = 0;
  if (IsParallel()) return VI_SUCCESS;
  w32::DWORD errors = 0;
  w32::DWORD unsent = 0;
  if (!w32::ClearCommOutputError(deviceHandle, &errors, &unsent))
    return MapWin32Error(w32::GetLastError());
  portEntry.Requests().NoteLineErrors(errors);
  *count = unsent;
  return VI_SUCCESS;
}

void CommSerialPort::AccumulateLineErrors(w32::DWORD* errors) {
  w32::DWORD bits = 0;
  if (!IsParallel() && w32::ClearCommError(deviceHandle, &bits, nullptr)) {
    portEntry.Requests().NoteLineErrors(bits);
  } else {
    bits = 0;
  }
  if (errors != nullptr) *errors = bits;
}

ViStatus CommSerialPort::TakeLineError() {
  if (IsParallel()) return VI_SUCCESS;
  w32::DWORD bits = 0;
  if (!w32::ClearCommError(deviceHandle, &bits, nullptr)) return MapWin32Error(w32::GetLastError());
  bits |= portEntry.Requests().TakeLineErrors();
  // Only the first report of several pending errors comes out.
  if ((bits & w32::CE_FRAME) != 0) return VI_ERROR_ASRL_FRAMING;
  if ((bits & w32::CE_OVERRUN) != 0) return VI_ERROR_ASRL_OVERRUN;
  if ((bits & w32::CE_RXPARITY) != 0) return VI_ERROR_ASRL_PARITY;
  if ((bits & w32::CE_BREAK) != 0) return VI_ERROR_IO;
  return VI_SUCCESS;
}

ViStatus CommSerialPort::DiscardInput() {
  if (IsParallel()) return VI_SUCCESS;
  const ViStatus status = w32::PurgeComm(deviceHandle, kPurgeInput) ? VI_SUCCESS : VI_ERROR_IO;
  TakeLineError();  // pending line errors go with the data
  return status;
}

ViStatus CommSerialPort::DiscardOutput() {
  if (IsParallel()) return VI_SUCCESS;
  return w32::PurgeComm(deviceHandle, kPurgeOutput) ? VI_SUCCESS : VI_ERROR_IO;
}

ViStatus CommSerialPort::FlushOutput() {
  if (IsParallel()) return VI_SUCCESS;
  return w32::FlushFileBuffers(deviceHandle) ? VI_SUCCESS : VI_ERROR_IO;
}

ViInt16 CommSerialPort::GetPortName(char* name) {
  const ViUInt16 port = portEntry.Identity().PortNumber();
  if (port < 1 || port > kMaxPort) return 0;
  if (LoadSlotField(sharedPorts->slots[port].slotState) == kSlotEnabled) {
    if (portEntry.Identity().HardwareDescription()[0] != '\0') {
      std::strcpy(name, portEntry.Identity().HardwareDescription());
      return 1;
    }
    char systemName[256];
    if (GetConfiguredSystemName(port, systemName) == VI_SUCCESS) {
      std::strcpy(name, systemName);
      return 1;
    }
  }
  portPlatform->FormatPortName(port, name);
  return 1;
}
