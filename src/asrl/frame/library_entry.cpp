#include "frame/library_entry.h"

#include <initializer_list>
#include <new>

#include "frame/entry_points.h"
#include "frame/plugin_state.h"
#include "frame/vcore.h"
#include "config/resource_name.h"
#include "platform/port_platform.h"
#include "resources/resource_manager_ops.h"

namespace {

struct TableEntry {
  const char* name;
  VcoreProc function;
};

ViStatus RegisterTable(const char* name, VcoreOpTable* table,
                       std::initializer_list<TableEntry> entries) {
  const ViStatus status = vcoreOpTableCreate(name, kOpTableVersion, 0, table);
  if (status < VI_SUCCESS) return status;
  for (const TableEntry& entry : entries) vcoreOpTableAdd(*table, entry.name, entry.function);
  return VI_SUCCESS;
}

}  // namespace

ViStatus RegisterRsrcMgrTable() {
  return RegisterTable(kRsrcMgrTableName, &rsrcMgrTable,
                       {{"viFindRsrc", AsProc<vcore_op::FindRsrc>(rsrc::viFindRsrc)},
                        {"viParseRsrcEx", AsProc<vcore_op::ParseRsrcEx>(rsrc::viParseRsrcEx)},
                        {"viOpen", AsProc<vcore_op::Open>(rsrc::viOpen)}});
}

ViStatus RegisterSessionTable() {
  using namespace entry;
  return RegisterTable(kSessionTableName, &sessionOpTable,
                       {{"viClose", AsProc<vcore_op::Close>(viClose)},
                        {"viGetAttribute", AsProc<vcore_op::GetAttribute>(viGetAttribute)},
                        {"viSetAttribute", AsProc<vcore_op::SetAttribute>(viSetAttribute)},
                        {"viTerminate", AsProc<vcore_op::Terminate>(viTerminate)},
                        {"viWaitOnEvent", AsProc<vcore_op::WaitOnEvent>(viWaitOnEvent)},
                        {"viWrite", AsProc<vcore_op::Write>(viWrite)},
                        {"viRead", AsProc<vcore_op::Read>(viRead)},
                        {"viReadAsync", AsProc<vcore_op::ReadAsync>(viReadAsync)},
                        {"viWriteAsync", AsProc<vcore_op::WriteAsync>(viWriteAsync)},
                        {"viAssertTrigger", AsProc<vcore_op::AssertTrigger>(viAssertTrigger)},
                        {"viReadSTB", AsProc<vcore_op::ReadSTB>(viReadSTB)},
                        {"viClear", AsProc<vcore_op::Clear>(viClear)},
                        {"viSetBuf", AsProc<vcore_op::SetBuf>(viSetBuf)},
                        {"viFlush", AsProc<vcore_op::Flush>(viFlush)},
                        {"viEnableEvent", AsProc<vcore_op::EnableEvent>(viEnableEvent)},
                        {"viDisableEvent", AsProc<vcore_op::DisableEvent>(viDisableEvent)}});
}

ViStatus StartUp(void* module) {
  moduleHandle = module;
  loadProcessId = vcoreGetProcessId();
  ViUInt32 created = 0;
  ViStatus status = vcoreSharedMemOpen(kSharedPortTableName, sizeof(SharedPortTable),
                                       reinterpret_cast<void**>(&sharedPorts), &created);
  if (status < VI_SUCCESS) return status;
  // The plug-in's only lock shared by the processes: what it guards, the
  // shared table and the records behind it, is theirs in common.
  status = vcoreSemCreate(kPlugInSemaphoreName, 1, 1, &plugInSemaphore);
  if (status < VI_SUCCESS) return status;
  // A full scan, not a reset to "no record": another process may be opening
  // a configured port meanwhile, and would take "no record" for its answer.
  ScanConfiguration();
  if ((status = RegisterRsrcMgrTable()) < VI_SUCCESS) return status;
  if ((status = RegisterSessionTable()) < VI_SUCCESS) return status;
  portEntries.reset(new (std::nothrow) PortEntryList);
  if (!portEntries) return VI_ERROR_ALLOC;
  portPlatform.reset(new (std::nothrow) Win32PortPlatform);
  if (!portPlatform) return VI_ERROR_ALLOC;
  return portPlatform->constructStatus < VI_SUCCESS ? portPlatform->constructStatus : VI_SUCCESS;
}

// The list nodes go; the port records they refer to are not this list's.
void TearDown(ViUInt16 check) {
  if (check && vcoreGetProcessId() != loadProcessId) return;
  vcoreModuleDetach(moduleHandle);
  portEntries.reset();
  portPlatform.reset();
  moduleHandle = nullptr;
}

bool LibraryEntry(void* module, ViUInt32 reason, void*) {
  switch (reason) {
    case kReasonProcessAttach:
      return StartUp(module) >= VI_SUCCESS;
    case kReasonProcessDetach:
      TearDown(1);
      return true;
    default:
      return true;
  }
}
