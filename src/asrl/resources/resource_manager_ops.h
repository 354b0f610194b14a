// The operations of the resource-manager table.
#ifndef TESSEL_ASRL_RESOURCES_RESOURCE_MANAGER_OPS_H
#define TESSEL_ASRL_RESOURCES_RESOURCE_MANAGER_OPS_H

#include "plugin_abi.h"

namespace rsrc {

ViStatus viFindRsrc(CoreSessionRecord* rm, const char* expression, ViFindList* list,
                    ViUInt32* count, char* description);
ViStatus viParseRsrcEx(CoreSessionRecord* rm, const char* name, ViUInt16* intfType,
                       ViUInt16* intfNum, char* rsrcClass, char* expandedName, char* alias);
ViStatus viOpen(CoreSessionRecord* rm, const char* name, ViAccessMode mode, ViUInt32 timeout,
                CoreSessionRecord* session);

}  // namespace rsrc

// Mirrors the configuration's resource records into the shared port table;
// with scan 0 it only resets the table's configuration cache.
void ScanConfiguration(ViUInt16 scan);

#endif  // TESSEL_ASRL_RESOURCES_RESOURCE_MANAGER_OPS_H
