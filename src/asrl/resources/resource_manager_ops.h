// The operations of the resource-manager table: viFindRsrc, viParseRsrcEx
// and viOpen.
#ifndef TESSEL_ASRL_RESOURCES_RESOURCE_MANAGER_OPS_H
#define TESSEL_ASRL_RESOURCES_RESOURCE_MANAGER_OPS_H

#include "plugin_abi.h"

namespace rsrc {

ViStatus viFindRsrc(CoreSessionRecord* rm, const char* expression, ViFindList* list,
                    ViUInt32* count, char* description);
// Rescans the configuration, then parses the name; a name that carries a
// device path is that device's port (device_path_name.h).  The session is
// not looked at.
ViStatus viParseRsrcEx(CoreSessionRecord* rm, const char* name, ViUInt16* intfType,
                       ViUInt16* intfNum, char* rsrcClass, char* expandedName, char* alias);
ViStatus viOpen(CoreSessionRecord* rm, const char* name, ViAccessMode mode, ViUInt32 timeout,
                CoreSessionRecord* session);

}  // namespace rsrc

#endif  // TESSEL_ASRL_RESOURCES_RESOURCE_MANAGER_OPS_H
