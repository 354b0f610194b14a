#include "port/port_entry.h"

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
