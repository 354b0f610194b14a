// The core's implementations of the services it offers plug-ins.  The table
// that plug-ins call through (service_table.cpp) points at these.
#ifndef TESSEL_CORE_SERVICES_H
#define TESSEL_CORE_SERVICES_H

#include "plugin_abi.h"

namespace core {

// Configuration (config.cpp): the path of the configuration file, and typed
// reads of its keys.  A missing file, section or key gives the default.
ViStatus CfgGetFilePath(char path[256]);
ViStatus CfgGetU16(const char* file, const char* section, const char* key, ViUInt16 defaultValue,
                   ViUInt16* value);
ViStatus CfgGetIndexedU16(const char* file, const char* section, const char* key, ViUInt16 index,
                          ViUInt16 defaultValue, ViUInt16* value);
ViStatus CfgGetIndexedU32(const char* file, const char* section, const char* key, ViUInt16 index,
                          ViUInt32 defaultValue, ViUInt32* value);
ViStatus CfgGetIndexedStr(const char* file, const char* section, const char* key, ViUInt16 index,
                          const char* defaultValue, char value[256]);
// One past the highest index a key of the section carries.
ViStatus CfgGetIndexEnd(const char* file, const char* section, ViUInt32* end);
// The calling plug-in changed the file: the public call in progress checks
// it again at its next look-up.
void CfgChanged();
// The version of the file the call's look-ups read; 0 for none.
ViStatus CfgGetVersion(const char* file, ViUInt32* version);

// Memory (memory.cpp).
void* MemAlloc(ViUInt32 size, ViUInt32 one);
void MemFree(void* block);

// Cross-process objects (shared_memory.cpp, semaphore.cpp), per user under
// the runtime directory.
ViStatus SharedMemOpen(const char* name, ViUInt32 size, void** block, ViUInt32* created);
ViStatus SemCreate(const char* name, ViUInt16 flag, ViUInt32 count, VcoreSem* sem);
ViStatus SemWait(VcoreSem sem, ViUInt32 timeoutMs, ViUInt16* held);
ViStatus SemRelease(VcoreSem sem, ViUInt16* held);

// Sessions (session_services.cpp).
ViStatus SesnAccessBegin(CoreSessionRecord* session, ViUInt16* token);
ViStatus SesnAccessEnd(CoreSessionRecord* session, ViUInt16 token);
ViStatus SesnSetOpTable(CoreSessionRecord* session, VcoreOpTable table, void* zero1, void* zero2,
                        void* zero3);
ViStatus SesnSetEventTypes(CoreSessionRecord* session, ViUInt32 count, const ViEventType* types,
                           void* zero);

// Operation tables (op_tables.cpp).
ViStatus OpTableCreate(const char* name, ViUInt32 version, ViUInt32 zero, VcoreOpTable* table);
ViStatus OpTableAdd(VcoreOpTable table, const char* name, VcoreProc function);

// Searches (find_expression.cpp for names, find_services.cpp for attributes,
// api_resource_manager.cpp for find lists).
ViStatus FindMatchName(CoreSessionRecord* search, const char* expression, const char* name,
                       ViUInt16* testAttributes);
ViStatus FindMatchAttrs(CoreSessionRecord* search, const char* expression, const char* name,
                        VcoreAttrCallback callback, void* zero);
ViStatus FindListAdd(ViFindList list, const char* name, void* zero);

// Events (events.cpp).
ViStatus EventCreate(CoreSessionRecord* session, ViEventType type, CoreEventRecord** first,
                     CoreEventRecord** second);
ViStatus EventRaise(CoreSessionRecord* session, CoreEventRecord* first, CoreEventRecord* second);
ViStatus EventIsEnabled(CoreSessionRecord* session, ViEventType type, ViUInt16* enabled);

// Libraries (libraries.cpp; module detach in plugins.cpp).
ViStatus LibLoad(const char* name, VcoreModule* module);
ViStatus LibGetProc(VcoreModule module, const char* name, VcoreProc* function);
ViStatus LibFree(VcoreModule module);
void ModuleDetach(void* moduleHandle);

// Strings, compared ignoring letter case as resource names are (strings.cpp).
ViUInt16 StrEqual(const char* a, const char* b);
ViUInt16 StrPrefixEqual(const char* a, const char* b, ViUInt32 n);

// Processes and time (process.cpp).
ViUInt32 GetProcessId();
ViUInt16 SameProcess(ViUInt32 a, ViUInt32 b);
ViStatus ProcessIsAlive(ViUInt32 processId, ViUInt16* alive);
void Sleep(ViUInt32 ms);
ViUInt32 GetTickMs();

}  // namespace core

#endif  // TESSEL_CORE_SERVICES_H
