#include "port/line_settings.h"

#include <algorithm>

#include "frame/vcore.h"
#include "port/serial_port.h"

namespace {

bool Has(ViUInt16 flowControl, ViUInt16 flag) {
  return (flowControl & flag) != 0;
}

// XON is sent when the receive queue has drained to XonLim bytes, XOFF when
// it has XoffLim bytes of room left.
w32::WORD FlowLimit(ViUInt32 inputQueueSize) {
  return static_cast<w32::WORD>(std::clamp<ViUInt32>(inputQueueSize / 10, 16, 1024));
}

void FillFlowControl(const LineValues& values, w32::DCB* dcb) {
  const ViUInt16 flow = values.flowControl;
  dcb->fOutxCtsFlow = Has(flow, VI_ASRL_FLOW_RTS_CTS);
  dcb->fOutxDsrFlow = Has(flow, VI_ASRL_FLOW_DTR_DSR);
  if (Has(flow, VI_ASRL_FLOW_DTR_DSR)) {
    dcb->fDtrControl = w32::DTR_CONTROL_HANDSHAKE;
  } else {
    dcb->fDtrControl = values.dtrState != 0 ? w32::DTR_CONTROL_ENABLE : w32::DTR_CONTROL_DISABLE;
  }
  dcb->fOutX = Has(flow, VI_ASRL_FLOW_XON_XOFF);
  dcb->fInX = Has(flow, VI_ASRL_FLOW_XON_XOFF);
  if (Has(flow, VI_ASRL_FLOW_RTS_CTS)) {
    dcb->fRtsControl = w32::RTS_CONTROL_HANDSHAKE;
  } else {
    dcb->fRtsControl = values.rtsState != 0 ? w32::RTS_CONTROL_ENABLE : w32::RTS_CONTROL_DISABLE;
  }
  dcb->XonLim = FlowLimit(values.inputQueueSize);
  dcb->XoffLim = FlowLimit(values.inputQueueSize);
}

// False when the parity or the stop bits have no device value.
bool FillFormat(const LineValues& values, w32::DCB* dcb) {
  dcb->BaudRate = values.baudRate;
  dcb->fParity = values.parity == VI_ASRL_PAR_ODD || values.parity == VI_ASRL_PAR_EVEN;
  dcb->fErrorChar = values.parity != VI_ASRL_PAR_NONE;
  dcb->ByteSize = values.dataBits;
  bool mapped = values.parity <= VI_ASRL_PAR_SPACE;
  if (mapped) dcb->Parity = static_cast<w32::BYTE>(values.parity);
  switch (values.stopBits) {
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
  return mapped;
}

// RTS and DTR have a value only once they were set through the device.
ViStatus StoredLine(ViInt16 state, ViUInt32* value) {
  if (state == kLineNeverSet) return VI_ERROR_SYSTEM_ERROR;
  *value = static_cast<ViUInt32>(static_cast<ViInt32>(state));
  return VI_SUCCESS;
}

void RecordLineState(LineValues& values, ViUInt32 lineOp) {
  switch (lineOp) {
    case kOpRtsOn:
    case kOpRtsOff:
      values.rtsState = lineOp == kOpRtsOn ? 1 : 0;
      break;
    case kOpDtrOn:
    case kOpDtrOff:
      values.dtrState = lineOp == kOpDtrOn ? 1 : 0;
      break;
    case kOpBreakOn:
    case kOpBreakOff:
      values.breakState = lineOp == kOpBreakOn ? 1 : 0;
      break;
    case kOpXon:
    case kOpXoff:
      values.transmitAllowed = lineOp == kOpXon ? 1 : 0;
      break;
  }
}

}  // namespace

LineProgram BuildProgram(const LineValues& values) {
  LineProgram program;
  w32::DCB& dcb = program.dcb;
  dcb.DCBlength = sizeof(w32::DCB);
  dcb.fBinary = 1;
  dcb.fNull = values.discardNull != 0;
  FillFlowControl(values, &dcb);
  program.mapped = FillFormat(values, &dcb);
  dcb.XonChar = static_cast<char>(values.xonChar);
  dcb.XoffChar = static_cast<char>(values.xoffChar);
  dcb.ErrorChar = static_cast<char>(values.replaceChar);
  dcb.EvtChar = static_cast<char>(values.eventChar);
  program.inputQueueSize = values.inputQueueSize;
  program.outputQueueSize = values.outputQueueSize;
  return program;
}

ViUInt32 RoundQueueSize(ViUInt32 size) {
  if (size == 0) return 640;
  if (size < 32) return 32;
  return size % 2 == 1 ? size + 1 : size;
}

LineValues LineSettings::Values() const {
  std::lock_guard lock(settingsLock_);
  return values_;
}

void LineSettings::Reset(const LineValues& values) {
  std::lock_guard lock(settingsLock_);
  CommitLocked(values);
  flushAfterWrite_ = true;
}

void LineSettings::CommitLocked(const LineValues& next) {
  values_ = next;
  dataBits_ = next.dataBits;
  outputQueueSize_ = next.outputQueueSize;
}

// Values without a device form are refused before the device sees them.
ViStatus LineSettings::ProgramLocked(SerialPort& device, const LineValues& next) {
  const LineProgram program = BuildProgram(next);
  if (!program.mapped) return VI_ERROR_NSUP_ATTR_STATE;
  const ViStatus status = device.Program(program, BuildProgram(values_));
  if (status >= VI_SUCCESS) CommitLocked(next);
  return status;
}

ViStatus LineSettings::DriveLineLocked(SerialPort& device, ViUInt32 lineOp) {
  const ViStatus status = device.SetLineState(lineOp);
  if (status >= VI_SUCCESS) RecordLineState(values_, lineOp);
  return status;
}

ViStatus LineSettings::LineState(SerialPort& device, ViInt32 lineId, ViUInt32* value) const {
  w32::DWORD modem = 0;
  const ViStatus status = device.GetModemStatus(&modem);
  if (status < VI_SUCCESS) return status;
  std::lock_guard lock(settingsLock_);
  switch (lineId) {
    case kLineRts:
      return StoredLine(values_.rtsState, value);
    case kLineCts:
      *value = modem & w32::MS_CTS_ON;
      return VI_SUCCESS;
    case kLineDtr:
      return StoredLine(values_.dtrState, value);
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
      *value = static_cast<ViUInt32>(static_cast<ViInt32>(values_.breakState));
      return VI_SUCCESS;
    case kLineTransmitAllowed:
      *value = values_.transmitAllowed;
      return VI_SUCCESS;
  }
  return VI_ERROR_INV_PARAMETER;
}

// The break is a line state like the others: no setting changes under it.
ViStatus LineSettings::SendBreak(SerialPort& device, ViInt16 durationMs) {
  std::lock_guard lock(settingsLock_);
  DriveLineLocked(device, kOpBreakOn);
  vcoreSleep(static_cast<ViUInt32>(durationMs));
  return DriveLineLocked(device, kOpBreakOff);
}

// The watched character is one of the settings, so that programming the
// line settings again later does not lose it.
ViStatus LineSettings::WatchTermChar(SerialPort& device, ViUInt8 termChar, ViUInt16 watchers) {
  const ViStatus status = Change(device, Apply::Always, [&](LineValues& next) {
    if (watchers > 0 && next.eventChar != termChar) return VI_ERROR_INV_SETUP;
    next.eventChar = termChar;
    return VI_SUCCESS;
  });
  return status < VI_SUCCESS && status != VI_ERROR_INV_SETUP ? VI_ERROR_SYSTEM_ERROR : status;
}
