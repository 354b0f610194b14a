// The serial events of VISA and the device events they come from, in the
// order the monitor reports them.
#ifndef TESSEL_ASRL_PORT_COMM_EVENTS_H
#define TESSEL_ASRL_PORT_COMM_EVENTS_H

#include "port/port_entry.h"
#include "visa.h"
#include "w32.h"

// The device event bit of a serial event; VI_ERROR_INV_EVENT (bit 0) for
// any other type.
ViStatus CommMaskForEvent(ViEventType eventType, w32::DWORD* bit);

// The port's enable count of a serial event; VI_ERROR_INV_EVENT for any
// other type.
ViStatus EventCountFor(PortEntry& port, ViEventType eventType, ViUInt16** count);

// The serial events of a device event bit set, in report order; *count of
// them in types.  VI_ERROR_INV_EVENT when there are none.
ViStatus TranslateCommEvents(w32::DWORD bits, ViEventType (&types)[kSerialEventCount],
                             ViUInt32* count);

#endif  // TESSEL_ASRL_PORT_COMM_EVENTS_H
