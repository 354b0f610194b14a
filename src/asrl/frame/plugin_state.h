// The plug-in's process-wide state: one of each per process, built by
// StartUp and torn down by TearDown.
#ifndef TESSEL_ASRL_FRAME_PLUGIN_STATE_H
#define TESSEL_ASRL_FRAME_PLUGIN_STATE_H

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>

#include "frame/lock_ranks.h"
#include "ordered_mutex.h"
#include "plugin_abi.h"

class PortEntry;
class PortPlatform;

// One port's slot of the table all processes share.  The block is mapped as
// it lies in memory, so the layout is the little-endian one on every host.
struct SharedPortSlot {
  ViUInt32 ownerProcessId;  // process that has the port's device open; 0: none
  ViUInt16 slotState;       // 0 disabled record, 1 enabled record, 2 no record
  ViUInt16 configIndex;     // index of the port's record; 0xFFFF: none
};
static_assert(sizeof(SharedPortSlot) == 8);
static_assert(std::endian::native == std::endian::little);

constexpr ViUInt16 kMaxPort = 256;

// Slot n is port n; slot 0 is a header nobody reads or writes.
struct SharedPortTable {
  SharedPortSlot slots[kMaxPort + 1];
};
static_assert(sizeof(SharedPortTable) == 2056);

constexpr ViUInt16 kSlotDisabled = 0;
constexpr ViUInt16 kSlotEnabled = 1;
constexpr ViUInt16 kSlotNoRecord = 2;
constexpr ViUInt16 kNoConfigIndex = 0xFFFF;

using PortEntryList = std::list<PortEntry*>;

// The configuration fields of a slot are rewritten by scans while other
// threads read them; each is read and written whole.
inline ViUInt16 LoadSlotField(ViUInt16& field) {
  return std::atomic_ref<ViUInt16>(field).load(std::memory_order_relaxed);
}
inline void StoreSlotField(ViUInt16& field, ViUInt16 value) {
  std::atomic_ref<ViUInt16>(field).store(value, std::memory_order_relaxed);
}

// Owns a process-wide object that TearDown releases.  It has no destructor
// of its own: the module's detach runs after static destructors, and must
// still find the object (or nothing) where StartUp put it.
template <typename T>
class ProcessOwned {
 public:
  void reset(T* object = nullptr) {
    delete object_;
    object_ = object;
  }
  T* get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }
  bool operator==(std::nullptr_t) const { return object_ == nullptr; }

 private:
  T* object_ = nullptr;
};

extern void* moduleHandle;
extern ViUInt32 loadProcessId;
extern SharedPortTable* sharedPorts;
extern char configFilePath[256];
extern VcoreSem plugInSemaphore;
extern VcoreOpTable rsrcMgrTable;
extern VcoreOpTable sessionOpTable;
extern ProcessOwned<PortEntryList> portEntries;
// Keeps the threads of this process that open and close sessions apart, and
// is taken before plugInSemaphore: a close that cannot get the semaphore
// (its holder in another process is stopped) still has this.
extern OrderedMutex<lock_rank::kPortEntries> portEntriesLock;
extern ProcessOwned<PortPlatform> portPlatform;

#endif  // TESSEL_ASRL_FRAME_PLUGIN_STATE_H
