// viEnableEvent and viDisableEvent of a serial session.  The port counts the
// enables of all its sessions and watches the device for the events enabled;
// the core keeps each session's mechanisms, queues and handlers.
#include "frame/plugin_state.h"
#include "port/port_entry.h"
#include "port/serial_port.h"
#include "resources/scoped_semaphore.h"
#include "resources/serial_instr_sesn.h"

namespace {

// Enables and disables of all sessions take turns under plugInSemaphore; a
// holder in another process that is stopped costs a caller this long.
constexpr ViUInt32 kEventWaitMs = 2000;

}  // namespace

ViStatus PortEntry::EnableEvent(const SessionIoSettings& settings, CoreSessionRecord* coreSession,
                                ViEventType eventType, ViUInt16 mechanism) {
  return device->EnableEvent(settings.termChar, coreSession, eventType, mechanism);
}

ViStatus PortEntry::DisableEvent(CoreSessionRecord* coreSession, ViEventType eventType,
                                 ViUInt16 mechanism) {
  return device->DisableEvent(coreSession, eventType, mechanism);
}

ViStatus SerialInstrSesn::viEnableEvent(ViEventType type, ViUInt16 mechanism, ViEventFilter) {
  const SessionIoSettings settings = CallSettings();
  ScopedSemaphore plugIn(plugInSemaphore, true, kEventWaitMs);
  if (!plugIn.Held()) return VI_ERROR_TMO;
  return portEntry->EnableEvent(settings, coreSession, type, mechanism);
}

ViStatus SerialInstrSesn::viDisableEvent(ViEventType type, ViUInt16 mechanism) {
  ScopedSemaphore plugIn(plugInSemaphore, true, kEventWaitMs);
  if (!plugIn.Held()) return VI_ERROR_TMO;
  return portEntry->DisableEvent(coreSession, type, mechanism);
}
