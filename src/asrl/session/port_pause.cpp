#include "session/port_pause.h"

#include "frame/vcore.h"
#include "port/port_entry.h"
#include "port/serial_port.h"

namespace {

// A wake-up that comes while no pause is in progress is kept for the next
// pause on the device, which may be one of the other direction's.  Pauses
// therefore look again after this long at the latest, so that a wake-up
// taken by another pause delays a loop by no more than this.
constexpr ViUInt32 kLongestPauseMs = 10;

w32::HANDLE SignallingHandle(const PortEntry& port) {
  if (port.interfaceKind == kInterfaceParallel || !port.device || !port.isOpen) return nullptr;
  return port.device->deviceHandle;
}

}  // namespace

void PauseOnPort(PortEntry& port, w32::DWORD what, ViUInt32 remainingMs) {
  const w32::HANDLE handle = SignallingHandle(port);
  const ViUInt32 pauseMs = remainingMs < kLongestPauseMs ? remainingMs : kLongestPauseMs;
  if (handle && w32::WaitForCommActivity(handle, what, pauseMs) != w32::WAIT_FAILED) return;
  vcoreSleep(1);
}

void WakePortWaiters(PortEntry& port) {
  const w32::HANDLE handle = SignallingHandle(port);
  if (handle) w32::InterruptCommWait(handle);
}
