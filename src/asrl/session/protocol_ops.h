// The 488.2 requests a serial line carries as text under the strings
// protocol.
#ifndef TESSEL_ASRL_SESSION_PROTOCOL_OPS_H
#define TESSEL_ASRL_SESSION_PROTOCOL_OPS_H

#include "session/session_io_settings.h"
#include "visa.h"

class PortEntry;

// Sends "*TRG\n"; refused unless the session uses the strings protocol.
ViStatus AssertTrigger(PortEntry& port, const SessionIoSettings& settings);

#endif  // TESSEL_ASRL_SESSION_PROTOCOL_OPS_H
