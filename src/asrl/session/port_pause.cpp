#include "session/port_pause.h"

#include "frame/vcore.h"
#include "port/port_entry.h"
#include "port/serial_port.h"

namespace {

w32::HANDLE SignallingHandle(const PortEntry& port) {
  if (port.Identity().Parallel() || !port.Device() || !port.IsOpen()) return nullptr;
  return port.Device()->deviceHandle;
}

}  // namespace

PauseTicket TakePauseTicket(PortEntry& port) {
  PauseTicket ticket;
  const w32::HANDLE handle = SignallingHandle(port);
  ticket.valid = handle && w32::GetCommInterruptCount(handle, &ticket.interruptions) != 0;
  return ticket;
}

void PauseOnPort(PortEntry& port, w32::DWORD what, ViUInt32 remainingMs, PauseTicket ticket) {
  const w32::HANDLE handle = SignallingHandle(port);
  if (ticket.valid && handle &&
      w32::WaitForCommActivitySince(handle, what, remainingMs, ticket.interruptions) !=
          w32::WAIT_FAILED) {
    return;
  }
  vcoreSleep(1);
}

void WakePortWaiters(PortEntry& port) {
  port.Reading().WakeWaiters();
  port.Writing().WakeWaiters();
  const w32::HANDLE handle = SignallingHandle(port);
  if (handle) w32::InterruptCommWait(handle);
}
