// The contract between libvisa.so and the plug-in modules it loads.
//
// A plug-in reaches the core only through one table of service functions,
// indexed by service number, and the core reaches a plug-in only through the
// operation tables the plug-in registers.  Both sides include this header; it
// holds no code.
#ifndef TESSEL_CORE_PLUGIN_ABI_H
#define TESSEL_CORE_PLUGIN_ABI_H

#include <cstddef>
#include <cstdint>

#include "visa.h"

// The core's record of one session.  The plug-in reads and writes two fields,
// at fixed offsets: its session object and the interface number.
struct CoreSessionRecord {
  ViUInt32 magic;
  ViSession handle;
  void* sessionObject;  // offset 8: the plug-in's object, 0 while unbound
  ViUInt32 reserved;
  ViUInt16 interfaceType;
  ViUInt16 interfaceNumber;  // offset 22 (18 with 4-byte pointers): n of ASRLn::INSTR
  void* coreObject;          // the core's own object behind the record
  // The core's, set once when a close of the session begins and never
  // cleared, accessed atomically: every call of the plug-in on the session,
  // whenever it started, ends early from then on.
  ViUInt32 callsCancelled;
};
// The offsets hold for 8-byte pointers; with 4-byte ones every field after
// the first pointer sits 4 bytes earlier.
constexpr std::size_t kPointerShift = 8 - sizeof(void*);
static_assert(offsetof(CoreSessionRecord, sessionObject) == 8);
static_assert(offsetof(CoreSessionRecord, interfaceNumber) == 22 - kPointerShift);

// One occurrence of an event as the plug-in fills it for an I/O completion.
// Only the core creates records, so fields of its own follow the plug-in's.
struct CoreEventRecord {
  ViUInt32 magic;
  ViEventType eventType;
  void* jobBuffer;  // offset 8
  ViUInt32 reserved16;
  ViUInt32 doneCount;  // offset 20
  ViUInt32 reserved24;
  ViUInt32 jobId;   // offset 28
  ViStatus status;  // offset 32
  ViUInt32 reserved36;
  // The core's: the operation whose outcome this is, a name with static
  // storage; null for an event that tells of none.
  const char* operationName = nullptr;
};
static_assert(offsetof(CoreEventRecord, jobBuffer) == 8);
static_assert(offsetof(CoreEventRecord, doneCount) == 20 - kPointerShift);
static_assert(offsetof(CoreEventRecord, jobId) == 28 - kPointerShift);
static_assert(offsetof(CoreEventRecord, status) == 32 - kPointerShift);

using VcoreSem = struct VcoreSemObject*;
using VcoreOpTable = struct VcoreOpTableObject*;
using VcoreModule = void*;
using VcoreProc = void (*)();

// An operation or service of any signature as the untyped entry an operation
// table holds; whoever calls it casts it back to the signature of its name.
template <typename Fn>
VcoreProc AsProc(Fn function) {
  return reinterpret_cast<VcoreProc>(function);
}

// Resolves an attribute name of a search expression through a session of the
// resource that is being matched: found, type code and id come back.
using VcoreAttrCallback = ViStatus (*)(CoreSessionRecord* session, const char* name,
                                       ViUInt16* found, ViUInt16* typeCode, ViUInt32* attrId,
                                       void* unused);

// Service numbers.
enum VcoreService : unsigned {
  kVcoreCfgGetU16 = 12,
  kVcoreCfgGetIndexedU32 = 13,
  kVcoreCfgGetIndexedU16 = 14,
  kVcoreCfgGetIndexedStr = 15,
  kVcoreCfgGetFilePath = 17,
  kVcoreMemAlloc = 20,
  kVcoreMemFree = 22,
  kVcoreSharedMemOpen = 23,
  kVcoreSemCreate = 30,
  kVcoreSemWait = 31,
  kVcoreSemRelease = 32,
  kVcoreSesnAccessBegin = 35,
  kVcoreSesnAccessEnd = 36,
  kVcoreOpTableCreate = 40,
  kVcoreOpTableAdd = 41,
  kVcoreFindMatchName = 43,
  kVcoreFindMatchAttrs = 44,
  kVcoreFindListAdd = 45,
  kVcoreSesnSetEventTypes = 50,
  kVcoreEventCreate = 51,
  kVcoreEventRaise = 52,
  kVcoreEventIsEnabled = 53,
  kVcoreSesnSetOpTable = 56,
  kVcoreLibLoad = 60,
  kVcoreLibGetProc = 61,
  kVcoreLibFree = 62,
  kVcoreModuleDetach = 63,
  kVcoreStrEqual = 70,
  kVcoreGetProcessId = 71,
  kVcoreSameProcess = 72,
  kVcoreSleep = 73,
  kVcoreGetTickMs = 74,
  kVcoreStrPrefixEqual = 75,
  kVcoreProcessIsAlive = 77,
  kVcoreNoteReason = 78,
  kVcoreCfgGetIndexEnd = 79,
  kVcoreCfgChanged = 80,
  kVcoreCfgGetVersion = 81,
  kVcoreServiceCount = 82,
};

// The signature of every service.
namespace vcore_sig {
using CfgGetFilePath = ViStatus (*)(char path[256]);
using CfgGetU16 = ViStatus (*)(const char* file, const char* section, const char* key,
                               ViUInt16 defaultValue, ViUInt16* value);
using CfgGetIndexedU16 = ViStatus (*)(const char* file, const char* section, const char* key,
                                      ViUInt16 index, ViUInt16 defaultValue, ViUInt16* value);
using CfgGetIndexedU32 = ViStatus (*)(const char* file, const char* section, const char* key,
                                      ViUInt16 index, ViUInt32 defaultValue, ViUInt32* value);
using CfgGetIndexedStr = ViStatus (*)(const char* file, const char* section, const char* key,
                                      ViUInt16 index, const char* defaultValue, char value[256]);
using MemAlloc = void* (*)(ViUInt32 size, ViUInt32 one);
using MemFree = void (*)(void* block);
using SharedMemOpen = ViStatus (*)(const char* name, ViUInt32 size, void** block,
                                   ViUInt32* created);
using SemCreate = ViStatus (*)(const char* name, ViUInt16 flag, ViUInt32 count, VcoreSem* sem);
using SemWait = ViStatus (*)(VcoreSem sem, ViUInt32 timeoutMs, ViUInt16* held);
using SemRelease = ViStatus (*)(VcoreSem sem, ViUInt16* held);
using SesnAccessBegin = ViStatus (*)(CoreSessionRecord* session, ViUInt16* token);
using SesnAccessEnd = ViStatus (*)(CoreSessionRecord* session, ViUInt16 token);
using OpTableCreate = ViStatus (*)(const char* name, ViUInt32 version, ViUInt32 zero,
                                   VcoreOpTable* table);
using OpTableAdd = ViStatus (*)(VcoreOpTable table, const char* name, VcoreProc function);
using FindMatchName = ViStatus (*)(CoreSessionRecord* search, const char* expression,
                                   const char* name, ViUInt16* testAttributes);
using FindMatchAttrs = ViStatus (*)(CoreSessionRecord* search, const char* expression,
                                    const char* name, VcoreAttrCallback callback, void* zero);
using FindListAdd = ViStatus (*)(ViFindList list, const char* name, void* zero);
using SesnSetEventTypes = ViStatus (*)(CoreSessionRecord* session, ViUInt32 count,
                                       const ViEventType* types, void* zero);
using EventCreate = ViStatus (*)(CoreSessionRecord* session, ViEventType type,
                                 CoreEventRecord** first, CoreEventRecord** second);
using EventRaise = ViStatus (*)(CoreSessionRecord* session, CoreEventRecord* first,
                                CoreEventRecord* second);
using EventIsEnabled = ViStatus (*)(CoreSessionRecord* session, ViEventType type,
                                    ViUInt16* enabled);
using SesnSetOpTable = ViStatus (*)(CoreSessionRecord* session, VcoreOpTable table, void* zero1,
                                    void* zero2, void* zero3);
using LibLoad = ViStatus (*)(const char* name, VcoreModule* module);
using LibGetProc = ViStatus (*)(VcoreModule module, const char* name, VcoreProc* function);
using LibFree = ViStatus (*)(VcoreModule module);
using ModuleDetach = void (*)(void* moduleHandle);
using StrEqual = ViUInt16 (*)(const char* a, const char* b);
using StrPrefixEqual = ViUInt16 (*)(const char* a, const char* b, ViUInt32 n);
using GetProcessId = ViUInt32 (*)();
using SameProcess = ViUInt16 (*)(ViUInt32 a, ViUInt32 b);
using ProcessIsAlive = ViStatus (*)(ViUInt32 processId, ViUInt16* alive);
using Sleep = void (*)(ViUInt32 ms);
using GetTickMs = ViUInt32 (*)();
// The system's reason for `status`, should the public function in progress
// on the calling thread return it; ignored for a status that is no failure.
using NoteReason = void (*)(ViStatus status, const char* reason);
using CfgGetIndexEnd = ViStatus (*)(const char* file, const char* section, ViUInt32* end);
// The plug-in changed the configuration file: a public call in progress on
// the calling thread reads the change at its next look-up (a call otherwise
// checks the file once, at its first).
using CfgChanged = void (*)();
// Which version of the file the look-ups of the public call in progress on
// the calling thread read: two look-ups under one version find the same
// values.  0 when they read no file (none there, or refused).
using CfgGetVersion = ViStatus (*)(const char* file, ViUInt32* version);
}  // namespace vcore_sig

// The service table: entry n is service n (cast to its signature above), or
// null where no service has that number.
struct VcoreServiceTable {
  VcoreProc entries[kVcoreServiceCount];
};

// The signatures of the operations a plug-in registers.  The first argument
// is the core's record of the session the operation is called on.
namespace vcore_op {
using FindRsrc = ViStatus (*)(CoreSessionRecord* rm, const char* expression, ViFindList* list,
                              ViUInt32* count, char* description);
using ParseRsrcEx = ViStatus (*)(CoreSessionRecord* rm, const char* name, ViUInt16* intfType,
                                 ViUInt16* intfNum, char* rsrcClass, char* expandedName,
                                 char* alias);
using Open = ViStatus (*)(CoreSessionRecord* rm, const char* name, ViAccessMode mode,
                          ViUInt32 timeout, CoreSessionRecord* session);
using Close = ViStatus (*)(CoreSessionRecord* vi);
using GetAttribute = ViStatus (*)(CoreSessionRecord* vi, ViAttr attribute, void* value);
using SetAttribute = ViStatus (*)(CoreSessionRecord* vi, ViAttr attribute, ViAttrState value);
using Terminate = ViStatus (*)(CoreSessionRecord* vi, ViUInt16 degree, ViJobId jobId);
using WaitOnEvent = ViStatus (*)(CoreSessionRecord* vi, ViEventType type, ViUInt32 timeout,
                                 ViEventType* outType, ViEvent* outContext);
using Write = ViStatus (*)(CoreSessionRecord* vi, const ViByte* buffer, ViUInt32 count,
                           ViUInt32* written);
using Read = ViStatus (*)(CoreSessionRecord* vi, ViByte* buffer, ViUInt32 count, ViUInt32* read);
using ReadAsync = ViStatus (*)(CoreSessionRecord* vi, ViByte* buffer, ViUInt32 count,
                               ViJobId* jobId);
using WriteAsync = ViStatus (*)(CoreSessionRecord* vi, const ViByte* buffer, ViUInt32 count,
                                ViJobId* jobId);
using AssertTrigger = ViStatus (*)(CoreSessionRecord* vi, ViUInt16 protocol);
using ReadSTB = ViStatus (*)(CoreSessionRecord* vi, ViUInt16* status);
using Clear = ViStatus (*)(CoreSessionRecord* vi);
using SetBuf = ViStatus (*)(CoreSessionRecord* vi, ViUInt16 mask, ViUInt32 size);
using Flush = ViStatus (*)(CoreSessionRecord* vi, ViUInt16 mask);
using EnableEvent = ViStatus (*)(CoreSessionRecord* vi, ViEventType type, ViUInt16 mechanism,
                                 ViEventFilter context);
using DisableEvent = ViStatus (*)(CoreSessionRecord* vi, ViEventType type, ViUInt16 mechanism);
}  // namespace vcore_op

// Exported by libvisa.so for the plug-in modules it loads.  A module's
// constructor fetches the service table, runs its attach, and reports the
// outcome; a module whose attach failed is unloaded again.
extern "C" {
const VcoreServiceTable* tesselCoreServices();
void tesselCoreAttachResult(void* moduleHandle, int attached);
}

#endif  // TESSEL_CORE_PLUGIN_ABI_H
