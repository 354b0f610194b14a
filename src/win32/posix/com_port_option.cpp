/*
 * Translates between the Telnet com port option's wire values and the Win32 DCB, MS_ and CE_
 * forms. FormatOf reads a DCB into a LineFormat, and StoreFormat writes one back over an existing
 * DCB, skipping values outside its ranges. No state is shared between calls.
 */
#include "posix/com_port_option.h"

namespace w32::posix::comport {

std::optional<Setting> ControlSetting(BYTE value) {
  // Each test relies on the earlier ones having returned: 5 is Break only because 0 to 3 are gone.
  // 18 falls through to InFlow, and 20 upwards gives nullopt.
  if (value <= OutFlowHardware ||
      (value >= OutFlowDcd && value <= OutFlowDsr && value != InFlowDtr))
    return Setting::OutFlow;
  if (value <= BreakOff) return Setting::Break;
  if (value <= DtrOff) return Setting::Dtr;
  if (value <= RtsOff) return Setting::Rts;
  if (value <= InFlowHardware || value == InFlowDtr) return Setting::InFlow;
  return std::nullopt;
}

DWORD ModemStatusOf(BYTE state) {
  return ((state & ModemCts) ? MS_CTS_ON : 0) | ((state & ModemDsr) ? MS_DSR_ON : 0) |
         ((state & ModemRing) ? MS_RING_ON : 0) | ((state & ModemCarrier) ? MS_RLSD_ON : 0);
}

DWORD LineErrorsOf(BYTE state) {
  return ((state & LineFrameError) ? CE_FRAME : 0) | ((state & LineParityError) ? CE_RXPARITY : 0) |
         ((state & LineOverrun) ? CE_OVERRUN : 0);
}

LineFormat FormatOf(const DCB& dcb) {
  LineFormat format{};
  format.baudRate = dcb.BaudRate;
  format.dataSize = dcb.ByteSize;
  format.parity = static_cast<BYTE>(dcb.Parity + 1);
  // The DCB numbers one and a half stop bits 1 and two 2, so a plain offset would not give the
  // wire's 3 and 2.
  format.stopSize = dcb.StopBits == ONESTOPBIT ? 1 : dcb.StopBits == TWOSTOPBITS ? 2 : 3;
  const bool hardware = dcb.fOutxCtsFlow || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE;
  // The wire has one value per direction, so hardware wins over fOutX when both are set.
  format.outFlow = hardware ? OutFlowHardware : dcb.fOutX ? OutFlowXonXoff : OutFlowNone;
  format.inFlow = dcb.fRtsControl == RTS_CONTROL_HANDSHAKE ? InFlowHardware
                  : dcb.fInX                               ? InFlowXonXoff
                                                           : InFlowNone;
  return format;
}

void StoreFormat(const LineFormat& format, DCB& dcb) {
  if (format.baudRate != 0) dcb.BaudRate = format.baudRate;
  if (format.dataSize >= 5 && format.dataSize <= 8) dcb.ByteSize = format.dataSize;
  // Without the lower bound, 0 would wrap to 255.
  if (format.parity >= 1 && format.parity <= 5) dcb.Parity = static_cast<BYTE>(format.parity - 1);
  if (format.stopSize >= 1 && format.stopSize <= 3)
    dcb.StopBits = format.stopSize == 1   ? ONESTOPBIT
                   : format.stopSize == 2 ? TWOSTOPBITS
                                          : ONE5STOPBITS;
  if (format.outFlow == OutFlowNone || format.outFlow == OutFlowXonXoff ||
      format.outFlow == OutFlowHardware) {
    dcb.fOutxCtsFlow = format.outFlow == OutFlowHardware;
    dcb.fOutX = format.outFlow == OutFlowXonXoff;
    // Leaving hardware flow control ends only the handshake; an RTS line set to disabled or toggle
    // stays so.
    if (format.outFlow == OutFlowHardware)
      dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    else if (dcb.fRtsControl == RTS_CONTROL_HANDSHAKE)
      dcb.fRtsControl = RTS_CONTROL_ENABLE;
  }
  if (format.inFlow == InFlowNone || format.inFlow == InFlowXonXoff)
    dcb.fInX = format.inFlow == InFlowXonXoff;
  dcb.fOutxDsrFlow = 0;
}

}  // namespace w32::posix::comport
