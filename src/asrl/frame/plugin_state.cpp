#include "frame/plugin_state.h"

#include "platform/port_platform.h"

void* moduleHandle = nullptr;
ViUInt32 loadProcessId = 0;
SharedPortTable* sharedPorts = nullptr;
char configFilePath[256] = "";
VcoreSem plugInSemaphore = nullptr;
VcoreOpTable rsrcMgrTable = nullptr;
VcoreOpTable sessionOpTable = nullptr;
constinit ProcessOwned<PortEntryList> portEntries;
OrderedMutex<lock_rank::kPortEntries> portEntriesLock;
constinit ProcessOwned<PortPlatform> portPlatform;
