#include "port/port_entry.h"

#include <mutex>
#include <new>

#include "port/serial_port.h"

PortEntry::PortEntry(ViUInt16 key) : portKey(key) {
  device.reset(new (std::nothrow) Win32SerialPort(*this));
  constructStatus = device ? static_cast<ViStatus>(device->constructStatus) : VI_ERROR_ALLOC;
}

// Destroying the record closes its port: lines dropped, device closed, the
// slot given back.
PortEntry::~PortEntry() {
  ClosePort();
}

ViStatus PortEntry::EnableEvent(ViUInt8 termChar, CoreSessionRecord* coreSession,
                                ViEventType eventType, ViUInt16 mechanism) {
  std::lock_guard events(eventWatch.eventsLock);
  return device->EnableEvent(termChar, coreSession, eventType, mechanism);
}

ViStatus PortEntry::DisableEvent(CoreSessionRecord* coreSession, ViEventType eventType,
                                 ViUInt16 mechanism) {
  std::lock_guard events(eventWatch.eventsLock);
  return device->DisableEvent(coreSession, eventType, mechanism);
}
