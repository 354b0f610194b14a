// viEnableEvent and viDisableEvent of a serial session.  The port counts the
// enables of all its sessions and watches the device for the events enabled;
// the core keeps each session's mechanisms, queues and handlers.
#include <mutex>

#include "port/port_entry.h"
#include "port/serial_port.h"
#include "resources/serial_instr_sesn.h"

ViStatus PortEntry::EnableEvent(const SessionIoSettings& settings, CoreSessionRecord* coreSession,
                                ViEventType eventType, ViUInt16 mechanism) {
  std::lock_guard events(eventsLock);
  return device->EnableEvent(settings.termChar, coreSession, eventType, mechanism);
}

ViStatus PortEntry::DisableEvent(CoreSessionRecord* coreSession, ViEventType eventType,
                                 ViUInt16 mechanism) {
  std::lock_guard events(eventsLock);
  return device->DisableEvent(coreSession, eventType, mechanism);
}

ViStatus SerialInstrSesn::viEnableEvent(ViEventType type, ViUInt16 mechanism, ViEventFilter) {
  return portEntry->EnableEvent(CallSettings(), coreSession, type, mechanism);
}

ViStatus SerialInstrSesn::viDisableEvent(ViEventType type, ViUInt16 mechanism) {
  return portEntry->DisableEvent(coreSession, type, mechanism);
}
