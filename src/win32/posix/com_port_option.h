// The Telnet com port control option (option 44): the client's requests to
// a port server and the server's answers, with the values as the wire
// carries them.  An answer is the request's command plus 100 and carries
// the value the port really has; a request with value 0 only asks for it.
#ifndef TESSEL_WIN32_POSIX_COM_PORT_OPTION_H
#define TESSEL_WIN32_POSIX_COM_PORT_OPTION_H

#include <optional>

#include "w32.h"

namespace w32::posix::comport {

enum Command : BYTE {
  Signature = 0,
  SetBaudRate = 1,
  SetDataSize = 2,
  SetParity = 3,
  SetStopSize = 4,
  SetControl = 5,
  NotifyLineState = 6,
  NotifyModemState = 7,
  FlowControlSuspend = 8,
  FlowControlResume = 9,
  SetLineStateMask = 10,
  SetModemStateMask = 11,
  PurgeData = 12,
};
constexpr BYTE ServerOffset = 100;

// SET-PARITY: NONE=1 ODD=2 EVEN=3 MARK=4 SPACE=5, the DCB's values plus one.
// SET-STOPSIZE: 1, 2, and 3 for one and a half.
// SET-CONTROL values, in groups that each have their own answer.
enum Control : BYTE {
  OutFlowRequest = 0,
  OutFlowNone = 1,
  OutFlowXonXoff = 2,
  OutFlowHardware = 3,
  BreakRequest = 4,
  BreakOn = 5,
  BreakOff = 6,
  DtrRequest = 7,
  DtrOn = 8,
  DtrOff = 9,
  RtsRequest = 10,
  RtsOn = 11,
  RtsOff = 12,
  InFlowRequest = 13,
  InFlowNone = 14,
  InFlowXonXoff = 15,
  InFlowHardware = 16,
  OutFlowDcd = 17,
  InFlowDtr = 18,
  OutFlowDsr = 19,
};

// NOTIFY-LINESTATE bits.
constexpr BYTE LineBreak = 16;
constexpr BYTE LineFrameError = 8;
constexpr BYTE LineParityError = 4;
constexpr BYTE LineOverrun = 2;
// NOTIFY-MODEMSTATE bits (the low four are deltas).
constexpr BYTE ModemCarrier = 128;
constexpr BYTE ModemRing = 64;
constexpr BYTE ModemDsr = 32;
constexpr BYTE ModemCts = 16;

// PURGE-DATA: the server's buffer of bytes from the serial line (1), of
// bytes for it (2), or both (3).
constexpr BYTE PurgeReceived = 1;
constexpr BYTE PurgeTransmit = 2;

// The setting a port server answers for, one per answer it gives.
enum class Setting {
  BaudRate,
  DataSize,
  Parity,
  StopSize,
  OutFlow,
  Break,
  Dtr,
  Rts,
  InFlow,
  Purge
};
constexpr int SettingCount = 10;

// Which setting an answer to SET-CONTROL with `value` is about.
std::optional<Setting> ControlSetting(BYTE value);

// The MS_ bits of a NOTIFY-MODEMSTATE value; the CE_ bits of a
// NOTIFY-LINESTATE value other than a break.
DWORD ModemStatusOf(BYTE state);
DWORD LineErrorsOf(BYTE state);

// The wire values of a DCB's line format and flow control, and back.
struct LineFormat {
  DWORD baudRate;
  BYTE dataSize;
  BYTE parity;
  BYTE stopSize;
  BYTE outFlow;
  BYTE inFlow;

  bool operator==(const LineFormat&) const = default;
};
LineFormat FormatOf(const DCB& dcb);
// Overwrites the fields of `dcb` that `format` describes; values the DCB
// cannot hold leave their field alone.
void StoreFormat(const LineFormat& format, DCB& dcb);

}  // namespace w32::posix::comport

#endif  // TESSEL_WIN32_POSIX_COM_PORT_OPTION_H
