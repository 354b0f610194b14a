// The process-wide platform object through which the plug-in reaches the
// system's serial ports.
#ifndef TESSEL_ASRL_PLATFORM_PORT_PLATFORM_H
#define TESSEL_ASRL_PLATFORM_PORT_PLATFORM_H

#include "visa.h"

class PortPlatform {
 public:
  virtual ~PortPlatform() = default;

  ViStatus constructStatus = VI_SUCCESS;
};

// The communications-port conventions of the system.
class StdPortPlatform : public PortPlatform {};

// What needs the system registry.
class Win32PortPlatform : public StdPortPlatform {};

#endif  // TESSEL_ASRL_PLATFORM_PORT_PLATFORM_H
