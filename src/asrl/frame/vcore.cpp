#include "frame/vcore.h"

namespace {

const VcoreServiceTable* services = nullptr;

template <typename Fn>
Fn Service(VcoreService number) {
  return reinterpret_cast<Fn>(services->entries[number]);
}

}  // namespace

void BindCoreServices(const VcoreServiceTable* table) {
  services = table;
}

const VcoreServiceTable* BoundCoreServices() {
  return services;
}

ViStatus vcoreCfgGetFilePath(char path[256]) {
  return Service<vcore_sig::CfgGetFilePath>(kVcoreCfgGetFilePath)(path);
}

ViStatus vcoreCfgGetU16(const char* file, const char* section, const char* key,
                        ViUInt16 defaultValue, ViUInt16* value) {
  return Service<vcore_sig::CfgGetU16>(kVcoreCfgGetU16)(file, section, key, defaultValue, value);
}

ViStatus vcoreCfgGetIndexedU16(const char* file, const char* section, const char* key,
                               ViUInt16 index, ViUInt16 defaultValue, ViUInt16* value) {
  return Service<vcore_sig::CfgGetIndexedU16>(kVcoreCfgGetIndexedU16)(file, section, key, index,
                                                                      defaultValue, value);
}

ViStatus vcoreCfgGetIndexedU32(const char* file, const char* section, const char* key,
                               ViUInt16 index, ViUInt32 defaultValue, ViUInt32* value) {
  return Service<vcore_sig::CfgGetIndexedU32>(kVcoreCfgGetIndexedU32)(file, section, key, index,
                                                                      defaultValue, value);
}

ViStatus vcoreCfgGetIndexedStr(const char* file, const char* section, const char* key,
                               ViUInt16 index, const char* defaultValue, char value[256]) {
  return Service<vcore_sig::CfgGetIndexedStr>(kVcoreCfgGetIndexedStr)(file, section, key, index,
                                                                      defaultValue, value);
}

void* vcoreMemAlloc(ViUInt32 size, ViUInt32 one) {
  return Service<vcore_sig::MemAlloc>(kVcoreMemAlloc)(size, one);
}

void vcoreMemFree(void* block) {
  Service<vcore_sig::MemFree>(kVcoreMemFree)(block);
}

ViStatus vcoreSharedMemOpen(const char* name, ViUInt32 size, void** block, ViUInt32* created) {
  return Service<vcore_sig::SharedMemOpen>(kVcoreSharedMemOpen)(name, size, block, created);
}

ViStatus vcoreSemCreate(const char* name, ViUInt16 flag, ViUInt32 count, VcoreSem* sem) {
  return Service<vcore_sig::SemCreate>(kVcoreSemCreate)(name, flag, count, sem);
}

ViStatus vcoreSemWait(VcoreSem sem, ViUInt32 timeoutMs, ViUInt16* held) {
  return Service<vcore_sig::SemWait>(kVcoreSemWait)(sem, timeoutMs, held);
}

ViStatus vcoreSemRelease(VcoreSem sem, ViUInt16* held) {
  return Service<vcore_sig::SemRelease>(kVcoreSemRelease)(sem, held);
}

ViStatus vcoreOpTableCreate(const char* name, ViUInt32 version, ViUInt32 zero,
                            VcoreOpTable* table) {
  return Service<vcore_sig::OpTableCreate>(kVcoreOpTableCreate)(name, version, zero, table);
}

ViStatus vcoreOpTableAdd(VcoreOpTable table, const char* name, VcoreProc function) {
  return Service<vcore_sig::OpTableAdd>(kVcoreOpTableAdd)(table, name, function);
}

ViStatus vcoreFindMatchName(CoreSessionRecord* search, const char* expression, const char* name,
                            ViUInt16* testAttributes) {
  return Service<vcore_sig::FindMatchName>(kVcoreFindMatchName)(search, expression, name,
                                                                testAttributes);
}

ViStatus vcoreFindMatchAttrs(CoreSessionRecord* search, const char* expression, const char* name,
                             VcoreAttrCallback callback, void* zero) {
  return Service<vcore_sig::FindMatchAttrs>(kVcoreFindMatchAttrs)(search, expression, name,
                                                                  callback, zero);
}

ViStatus vcoreFindListAdd(ViFindList list, const char* name, void* zero) {
  return Service<vcore_sig::FindListAdd>(kVcoreFindListAdd)(list, name, zero);
}

ViStatus vcoreSesnSetEventTypes(CoreSessionRecord* session, ViUInt32 count,
                                const ViEventType* types, void* zero) {
  return Service<vcore_sig::SesnSetEventTypes>(kVcoreSesnSetEventTypes)(session, count, types,
                                                                        zero);
}

ViStatus vcoreEventCreate(CoreSessionRecord* session, ViEventType type, CoreEventRecord** first,
                          CoreEventRecord** second) {
  return Service<vcore_sig::EventCreate>(kVcoreEventCreate)(session, type, first, second);
}

ViStatus vcoreEventRaise(CoreSessionRecord* session, CoreEventRecord* first,
                         CoreEventRecord* second) {
  return Service<vcore_sig::EventRaise>(kVcoreEventRaise)(session, first, second);
}

ViStatus vcoreEventIsEnabled(CoreSessionRecord* session, ViEventType type, ViUInt16* enabled) {
  return Service<vcore_sig::EventIsEnabled>(kVcoreEventIsEnabled)(session, type, enabled);
}

ViStatus vcoreSesnSetOpTable(CoreSessionRecord* session, VcoreOpTable table, void* zero1,
                             void* zero2, void* zero3) {
  return Service<vcore_sig::SesnSetOpTable>(kVcoreSesnSetOpTable)(session, table, zero1, zero2,
                                                                  zero3);
}

ViStatus vcoreLibLoad(const char* name, VcoreModule* module) {
  return Service<vcore_sig::LibLoad>(kVcoreLibLoad)(name, module);
}

ViStatus vcoreLibGetProc(VcoreModule module, const char* name, VcoreProc* function) {
  return Service<vcore_sig::LibGetProc>(kVcoreLibGetProc)(module, name, function);
}

ViStatus vcoreLibFree(VcoreModule module) {
  return Service<vcore_sig::LibFree>(kVcoreLibFree)(module);
}

void vcoreModuleDetach(void* moduleHandle) {
  Service<vcore_sig::ModuleDetach>(kVcoreModuleDetach)(moduleHandle);
}

ViUInt16 vcoreStrEqual(const char* a, const char* b) {
  return Service<vcore_sig::StrEqual>(kVcoreStrEqual)(a, b);
}

ViUInt16 vcoreStrPrefixEqual(const char* a, const char* b, ViUInt32 n) {
  return Service<vcore_sig::StrPrefixEqual>(kVcoreStrPrefixEqual)(a, b, n);
}

ViUInt32 vcoreGetProcessId() {
  return Service<vcore_sig::GetProcessId>(kVcoreGetProcessId)();
}

ViUInt16 vcoreSameProcess(ViUInt32 a, ViUInt32 b) {
  return Service<vcore_sig::SameProcess>(kVcoreSameProcess)(a, b);
}

ViStatus vcoreProcessIsAlive(ViUInt32 processId, ViUInt16* alive) {
  return Service<vcore_sig::ProcessIsAlive>(kVcoreProcessIsAlive)(processId, alive);
}

void vcoreSleep(ViUInt32 ms) {
  Service<vcore_sig::Sleep>(kVcoreSleep)(ms);
}

ViUInt32 vcoreGetTickMs() {
  return Service<vcore_sig::GetTickMs>(kVcoreGetTickMs)();
}

ViStatus vcoreCfgGetIndexEnd(const char* file, const char* section, ViUInt32* end) {
  return Service<vcore_sig::CfgGetIndexEnd>(kVcoreCfgGetIndexEnd)(file, section, end);
}

void vcoreCfgChanged() {
  Service<vcore_sig::CfgChanged>(kVcoreCfgChanged)();
}

ViStatus vcoreCfgGetVersion(const char* file, ViUInt32* version) {
  return Service<vcore_sig::CfgGetVersion>(kVcoreCfgGetVersion)(file, version);
}

void vcoreNoteReason(ViStatus status, const char* reason) {
  Service<vcore_sig::NoteReason>(kVcoreNoteReason)(status, reason);
}
