// Attach and detach of the plug-in: the process-wide state and the two
// operation tables the core reaches the plug-in through.
#ifndef TESSEL_ASRL_FRAME_LIBRARY_ENTRY_H
#define TESSEL_ASRL_FRAME_LIBRARY_ENTRY_H

#include "plugin_abi.h"

constexpr ViUInt32 kReasonProcessDetach = 0;
constexpr ViUInt32 kReasonProcessAttach = 1;
constexpr ViUInt32 kReasonThreadAttach = 2;
constexpr ViUInt32 kReasonThreadDetach = 3;

constexpr const char* kSharedPortTableName = "Tamrik Serial Tessel Shared Data";
constexpr const char* kPlugInSemaphoreName = "Tamrik Serial Zeph Tessel Semaphore";
constexpr const char* kRsrcMgrTableName = "Serial Zeph SerialRsrcMgr Vector Table";
constexpr const char* kSessionTableName = "Serial Zeph SerialInstrSesn Vector Table";
constexpr ViUInt32 kOpTableVersion = 0x300000;

// Returns false when the attach failed, so the module is not kept loaded.
bool LibraryEntry(void* module, ViUInt32 reason, void* reserved);

ViStatus StartUp(void* module);
void TearDown(ViUInt16 check);
ViStatus RegisterRsrcMgrTable();
ViStatus RegisterSessionTable();

#endif  // TESSEL_ASRL_FRAME_LIBRARY_ENTRY_H
