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

// The wake-ups of the port so far, taken before a loop's last look at the
// flags other threads set before they call WakePortWaiters: a pause with it
// then misses none of them, whatever other pauses run on the port.
struct PauseTicket {
  w32::DWORD interruptions = 0;
  bool valid = false;  // the device can signal
};
PauseTicket TakePauseTicket(PortEntry& port);

// Pauses until one of the COMM_ACTIVITY_ conditions in `what` holds on the
// port's device, WakePortWaiters is called after the ticket was taken, or
// remainingMs (VI_TMO_INFINITE: no limit) has passed.  Where the device
// cannot signal (a parallel port, a closed device) it pauses 1 ms.
void PauseOnPort(PortEntry& port, w32::DWORD what, ViUInt32 remainingMs, PauseTicket ticket);

// The pause of a loop whose reasons to stop early `blocked` tells (false
// once one of them holds): they are looked at again after the ticket is
// taken, and the pause is skipped when one holds.
template <typename StillBlocked>
void PauseOnPort(PortEntry& port, w32::DWORD what, ViUInt32 remainingMs, StillBlocked blocked) {
  const PauseTicket ticket = TakePauseTicket(port);
  if (blocked()) PauseOnPort(port, what, remainingMs, ticket);
}

// Ends every pause and every wait for a direction on the port now, or the
// next pause if none is in progress: called after an abort request.
void WakePortWaiters(PortEntry& port);

#endif  // TESSEL_ASRL_SESSION_PORT_PAUSE_H
