#include "port/port_entry.h"

#include <new>

#include "port/serial_port.h"

PortEntry::PortEntry(ViUInt16 key) : portKey_(key) {
  device_.reset(new (std::nothrow) Win32SerialPort(*this));
  constructStatus_ = device_ ? static_cast<ViStatus>(device_->constructStatus) : VI_ERROR_ALLOC;
}

// Destroying the record closes its port: lines dropped, device closed, the
// slot given back.
PortEntry::~PortEntry() {
  ClosePort();
}

ViStatus PortEntry::EnableEvent(ViUInt8 termChar, CoreSessionRecord* coreSession,
                                ViEventType eventType, ViUInt16 mechanism) {
  return eventWatch_.Exclusive(
      [&] { return device_->EnableEvent(termChar, coreSession, eventType, mechanism); });
}

ViStatus PortEntry::DisableEvent(CoreSessionRecord* coreSession, ViEventType eventType,
                                 ViUInt16 mechanism) {
  return eventWatch_.Exclusive(
      [&] { return device_->DisableEvent(coreSession, eventType, mechanism); });
}
