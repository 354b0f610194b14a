// The table of services that plug-ins call through, indexed by number.
#include "diagnosis.h"
#include "services.h"

namespace {

template <typename Fn>
VcoreProc Entry(Fn function) {
  return reinterpret_cast<VcoreProc>(function);
}

VcoreServiceTable BuildTable() {
  VcoreServiceTable table{};
  auto& e = table.entries;
  e[kVcoreCfgGetU16] = Entry<vcore_sig::CfgGetU16>(core::CfgGetU16);
  e[kVcoreCfgGetIndexedU32] = Entry<vcore_sig::CfgGetIndexedU32>(core::CfgGetIndexedU32);
  e[kVcoreCfgGetIndexedU16] = Entry<vcore_sig::CfgGetIndexedU16>(core::CfgGetIndexedU16);
  e[kVcoreCfgGetIndexedStr] = Entry<vcore_sig::CfgGetIndexedStr>(core::CfgGetIndexedStr);
  e[kVcoreCfgGetFilePath] = Entry<vcore_sig::CfgGetFilePath>(core::CfgGetFilePath);
  e[kVcoreMemAlloc] = Entry<vcore_sig::MemAlloc>(core::MemAlloc);
  e[kVcoreMemFree] = Entry<vcore_sig::MemFree>(core::MemFree);
  e[kVcoreSharedMemOpen] = Entry<vcore_sig::SharedMemOpen>(core::SharedMemOpen);
  e[kVcoreSemCreate] = Entry<vcore_sig::SemCreate>(core::SemCreate);
  e[kVcoreSemWait] = Entry<vcore_sig::SemWait>(core::SemWait);
  e[kVcoreSemRelease] = Entry<vcore_sig::SemRelease>(core::SemRelease);
  e[kVcoreSesnAccessBegin] = Entry<vcore_sig::SesnAccessBegin>(core::SesnAccessBegin);
  e[kVcoreSesnAccessEnd] = Entry<vcore_sig::SesnAccessEnd>(core::SesnAccessEnd);
  e[kVcoreOpTableCreate] = Entry<vcore_sig::OpTableCreate>(core::OpTableCreate);
  e[kVcoreOpTableAdd] = Entry<vcore_sig::OpTableAdd>(core::OpTableAdd);
  e[kVcoreFindMatchName] = Entry<vcore_sig::FindMatchName>(core::FindMatchName);
  e[kVcoreFindMatchAttrs] = Entry<vcore_sig::FindMatchAttrs>(core::FindMatchAttrs);
  e[kVcoreFindListAdd] = Entry<vcore_sig::FindListAdd>(core::FindListAdd);
  e[kVcoreSesnSetEventTypes] = Entry<vcore_sig::SesnSetEventTypes>(core::SesnSetEventTypes);
  e[kVcoreEventCreate] = Entry<vcore_sig::EventCreate>(core::EventCreate);
  e[kVcoreEventRaise] = Entry<vcore_sig::EventRaise>(core::EventRaise);
  e[kVcoreEventIsEnabled] = Entry<vcore_sig::EventIsEnabled>(core::EventIsEnabled);
  e[kVcoreSesnSetOpTable] = Entry<vcore_sig::SesnSetOpTable>(core::SesnSetOpTable);
  e[kVcoreLibLoad] = Entry<vcore_sig::LibLoad>(core::LibLoad);
  e[kVcoreLibGetProc] = Entry<vcore_sig::LibGetProc>(core::LibGetProc);
  e[kVcoreLibFree] = Entry<vcore_sig::LibFree>(core::LibFree);
  e[kVcoreModuleDetach] = Entry<vcore_sig::ModuleDetach>(core::ModuleDetach);
  e[kVcoreStrEqual] = Entry<vcore_sig::StrEqual>(core::StrEqual);
  e[kVcoreGetProcessId] = Entry<vcore_sig::GetProcessId>(core::GetProcessId);
  e[kVcoreSameProcess] = Entry<vcore_sig::SameProcess>(core::SameProcess);
  e[kVcoreSleep] = Entry<vcore_sig::Sleep>(core::Sleep);
  e[kVcoreGetTickMs] = Entry<vcore_sig::GetTickMs>(core::GetTickMs);
  e[kVcoreStrPrefixEqual] = Entry<vcore_sig::StrPrefixEqual>(core::StrPrefixEqual);
  e[kVcoreProcessIsAlive] = Entry<vcore_sig::ProcessIsAlive>(core::ProcessIsAlive);
  e[kVcoreNoteReason] = Entry<vcore_sig::NoteReason>(core::NoteFailureReason);
  e[kVcoreCfgGetIndexEnd] = Entry<vcore_sig::CfgGetIndexEnd>(core::CfgGetIndexEnd);
  e[kVcoreCfgChanged] = Entry<vcore_sig::CfgChanged>(core::CfgChanged);
  e[kVcoreCfgGetVersion] = Entry<vcore_sig::CfgGetVersion>(core::CfgGetVersion);
  return table;
}

}  // namespace

extern "C" const VcoreServiceTable* tesselCoreServices() {
  static const VcoreServiceTable table = BuildTable();
  return &table;
}
