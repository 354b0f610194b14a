// The core's services as the plug-in calls them.  Each wrapper calls through
// the service table installed by BindCoreServices: the core's own table in the
// loaded module, a fake one in unit tests.
#ifndef TESSEL_ASRL_FRAME_VCORE_H
#define TESSEL_ASRL_FRAME_VCORE_H

#include "plugin_abi.h"

// Installs the table every wrapper below calls through.
void BindCoreServices(const VcoreServiceTable* table);
const VcoreServiceTable* BoundCoreServices();

ViStatus vcoreCfgGetFilePath(char path[256]);
ViStatus vcoreCfgGetU16(const char* file, const char* section, const char* key,
                        ViUInt16 defaultValue, ViUInt16* value);
ViStatus vcoreCfgGetIndexedU16(const char* file, const char* section, const char* key,
                               ViUInt16 index, ViUInt16 defaultValue, ViUInt16* value);
ViStatus vcoreCfgGetIndexedU32(const char* file, const char* section, const char* key,
                               ViUInt16 index, ViUInt32 defaultValue, ViUInt32* value);
ViStatus vcoreCfgGetIndexedStr(const char* file, const char* section, const char* key,
                               ViUInt16 index, const char* defaultValue, char value[256]);
void* vcoreMemAlloc(ViUInt32 size, ViUInt32 one);
void vcoreMemFree(void* block);
ViStatus vcoreSharedMemOpen(const char* name, ViUInt32 size, void** block, ViUInt32* created);
ViStatus vcoreSemCreate(const char* name, ViUInt16 flag, ViUInt32 count, VcoreSem* sem);
ViStatus vcoreSemWait(VcoreSem sem, ViUInt32 timeoutMs, ViUInt16* held);
ViStatus vcoreSemRelease(VcoreSem sem, ViUInt16* held);
ViStatus vcoreOpTableCreate(const char* name, ViUInt32 version, ViUInt32 zero, VcoreOpTable* table);
ViStatus vcoreOpTableAdd(VcoreOpTable table, const char* name, VcoreProc function);
ViStatus vcoreFindMatchName(CoreSessionRecord* search, const char* expression, const char* name,
                            ViUInt16* testAttributes);
ViStatus vcoreFindMatchAttrs(CoreSessionRecord* search, const char* expression, const char* name,
                             VcoreAttrCallback callback, void* zero);
ViStatus vcoreFindListAdd(ViFindList list, const char* name, void* zero);
ViStatus vcoreSesnSetEventTypes(CoreSessionRecord* session, ViUInt32 count,
                                const ViEventType* types, void* zero);
ViStatus vcoreEventCreate(CoreSessionRecord* session, ViEventType type, CoreEventRecord** first,
                          CoreEventRecord** second);
ViStatus vcoreEventRaise(CoreSessionRecord* session, CoreEventRecord* first,
                         CoreEventRecord* second);
ViStatus vcoreEventIsEnabled(CoreSessionRecord* session, ViEventType type, ViUInt16* enabled);
ViStatus vcoreSesnSetOpTable(CoreSessionRecord* session, VcoreOpTable table, void* zero1,
                             void* zero2, void* zero3);
ViStatus vcoreLibLoad(const char* name, VcoreModule* module);
ViStatus vcoreLibGetProc(VcoreModule module, const char* name, VcoreProc* function);
ViStatus vcoreLibFree(VcoreModule module);
void vcoreModuleDetach(void* moduleHandle);
ViUInt16 vcoreStrEqual(const char* a, const char* b);
ViUInt16 vcoreStrPrefixEqual(const char* a, const char* b, ViUInt32 n);
ViUInt32 vcoreGetProcessId();
ViUInt16 vcoreSameProcess(ViUInt32 a, ViUInt32 b);
ViStatus vcoreProcessIsAlive(ViUInt32 processId, ViUInt16* alive);
void vcoreSleep(ViUInt32 ms);
ViUInt32 vcoreGetTickMs();
void vcoreNoteReason(ViStatus status, const char* reason);
// One past the highest index any indexed key of the section carries.
ViStatus vcoreCfgGetIndexEnd(const char* file, const char* section, ViUInt32* end);
// The configuration file was changed: the public call in progress reads it
// again at its next look-up.
void vcoreCfgChanged();
// Which version of the file the call's look-ups read: under one version the
// same keys give the same values.  0 when they read no file.
ViStatus vcoreCfgGetVersion(const char* file, ViUInt32* version);

#endif  // TESSEL_ASRL_FRAME_VCORE_H
