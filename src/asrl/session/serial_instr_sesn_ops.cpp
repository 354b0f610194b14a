// The session's operations that hand the port its call settings: events,
// buffers and the 488.2 requests.  The port counts the enables of all its
// sessions and watches the device for the events enabled; the core keeps
// each session's mechanisms, queues and handlers, and the formatted-I/O
// buffers.
#include "port/port_entry.h"
#include "session/port_operations.h"
#include "session/serial_instr_sesn.h"

ViStatus SerialInstrSesn::viEnableEvent(ViEventType type, ViUInt16 mechanism, ViEventFilter) {
  return portEntry->EnableEvent(CallSettings().termChar, coreSession, type, mechanism);
}

ViStatus SerialInstrSesn::viDisableEvent(ViEventType type, ViUInt16 mechanism) {
  return portEntry->DisableEvent(coreSession, type, mechanism);
}

ViStatus SerialInstrSesn::viFlush(ViUInt16 mask) {
  const SessionIoSettings settings = CallSettings();
  return session::Flush(*portEntry, mask, settings.budget);
}

ViStatus SerialInstrSesn::viSetBuf(ViUInt16 mask, ViUInt32 size) {
  const SessionIoSettings settings = CallSettings();
  return session::SetBuffer(*portEntry, mask, size, settings.budget);
}

ViStatus SerialInstrSesn::viAssertTrigger(ViUInt16 protocol) {
  if (protocol != VI_TRIG_PROT_DEFAULT) return VI_ERROR_INV_PROT;
  return session::AssertTrigger(*portEntry, CallSettings());
}

ViStatus SerialInstrSesn::viReadSTB(ViUInt16* status) {
  return session::ReadStatusByte(*portEntry, CallSettings(), status);
}

ViStatus SerialInstrSesn::viClear() {
  return session::Clear(*portEntry, CallSettings());
}
