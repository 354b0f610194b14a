// The I/O settings each session keeps for itself, whatever other sessions on
// the same port choose: every transfer of the session is handed these.
#ifndef TESSEL_ASRL_SESSION_SESSION_IO_SETTINGS_H
#define TESSEL_ASRL_SESSION_SESSION_IO_SETTINGS_H

#include "port/call_budget.h"
#include "visa.h"

struct SessionIoSettings {
  ViUInt32 timeoutMs = 2000;  // 0xFFFFFFFF: never expires
  ViUInt16 ioProtocol = 1;    // 4: 488.2 strings
  ViUInt16 endOut = 0;        // VI_ASRL_END_NONE
  ViUInt16 endIn = 2;         // VI_ASRL_END_TERMCHAR
  ViUInt16 termCharEnabled = 0;
  ViUInt8 termChar = 0x0A;
  ViUInt16 sendEndEnabled = 1;
  ViUInt16 suppressEndEnabled = 0;
  ViInt16 breakLength = 250;  // milliseconds
  // The call's, in the copy a call runs with: its transfers follow it, not
  // timeoutMs, so that every wait of the call spends the same time.
  CallBudget budget;
};

#endif  // TESSEL_ASRL_SESSION_SESSION_IO_SETTINGS_H
