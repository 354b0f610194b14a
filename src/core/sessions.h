// The core's session objects: the records behind every ViSession and
// ViFindList handle the API gives out.
#ifndef TESSEL_CORE_SESSIONS_H
#define TESSEL_CORE_SESSIONS_H

#include "plugin_abi.h"

namespace core {

// The record of an open session, or null for an unknown or closed handle.
CoreSessionRecord* FindSessionRecord(ViSession vi);

}  // namespace core

#endif  // TESSEL_CORE_SESSIONS_H
