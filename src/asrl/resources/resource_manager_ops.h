// The operations of the resource-manager table: viFindRsrc, viParseRsrcEx
// (resource_name.h) and viOpen.
#ifndef TESSEL_ASRL_RESOURCES_RESOURCE_MANAGER_OPS_H
#define TESSEL_ASRL_RESOURCES_RESOURCE_MANAGER_OPS_H

#include "plugin_abi.h"
#include "resources/resource_name.h"  // viParseRsrcEx

namespace rsrc {

ViStatus viFindRsrc(CoreSessionRecord* rm, const char* expression, ViFindList* list,
                    ViUInt32* count, char* description);
ViStatus viOpen(CoreSessionRecord* rm, const char* name, ViAccessMode mode, ViUInt32 timeout,
                CoreSessionRecord* session);

}  // namespace rsrc

#endif  // TESSEL_ASRL_RESOURCES_RESOURCE_MANAGER_OPS_H
