// The pause of a transfer loop that has to look again later: it lasts until
// something that can change the loop's next decision happens on the port, or
// until the loop's deadline.  The loops re-check everything themselves, so a
// pause that ends early only costs one more look.
#ifndef TESSEL_ASRL_SESSION_PORT_PAUSE_H
#define TESSEL_ASRL_SESSION_PORT_PAUSE_H

#include "visa.h"
#include "w32.h"
#include "w32_comm.h"

class PortEntry;

// Pauses until one of the COMM_ACTIVITY_ conditions in `what` holds on the
// port's device, WakePortWaiters is called, or remainingMs (VI_TMO_INFINITE:
// no limit) has passed, and never much longer than 10 ms.  Where the device
// cannot signal (a parallel port, a closed device) it pauses 1 ms.
void PauseOnPort(PortEntry& port, w32::DWORD what, ViUInt32 remainingMs);

// Ends every pause on the port now, or the next one if none is in progress:
// called after an abort request or the release of a direction.
void WakePortWaiters(PortEntry& port);

#endif  // TESSEL_ASRL_SESSION_PORT_PAUSE_H
