#include "session/serial_instr_sesn.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>

#include "config/resource_name.h"
#include "frame/plugin_state.h"
#include "frame/scoped_semaphore.h"
#include "frame/vcore.h"
#include "port/port_entry.h"
#include "port/serial_port.h"
#include "session/port_operations.h"
#include "session/port_pause.h"

const ViEventType kSessionEventTypes[8] = {
    VI_EVENT_IO_COMPLETION, VI_EVENT_ASRL_BREAK, VI_EVENT_ASRL_CTS,  VI_EVENT_ASRL_DSR,
    VI_EVENT_ASRL_DCD,      VI_EVENT_ASRL_RI,    VI_EVENT_ASRL_CHAR, VI_EVENT_ASRL_TERMCHAR};

namespace {

// How long a close waits for a semaphore whose holder, in another process,
// may be stopped: past it the close goes on with portEntriesLock alone, which
// keeps this process's threads apart; what it then writes unguarded is only
// this process's own claim on a slot, given up.
constexpr ViUInt32 kCloseWaitMs = 2000;

// An open waits for the semaphore until its open time-out, but not less
// than this: another process's open holds it only briefly.
constexpr ViUInt32 kShortestOpenWaitMs = 200;

ViUInt32 OpenWaitMs(ViUInt32 openTimeout) {
  return openTimeout < kShortestOpenWaitMs ? kShortestOpenWaitMs : openTimeout;
}

PortEntry* FindPortEntry(ViUInt16 port) {
  auto found = std::find_if(portEntries->begin(), portEntries->end(), [port](const PortEntry* e) {
    return e->Key() == port && e->Replaced() == 0;
  });
  return found == portEntries->end() ? nullptr : *found;
}

using OwnedPortEntry = std::unique_ptr<PortEntry>;

// A new entry whose device object could not be made is dropped at once.
OwnedPortEntry CreatePortEntry(ViUInt16 port) {
  OwnedPortEntry entry(new (std::nothrow) PortEntry(port));
  if (entry && entry->ConstructStatus() < VI_SUCCESS) entry.reset();
  return entry;
}

// Takes the session off the entry's list.  The entry that loses its last
// session leaves portEntries and is handed back for destruction, which the
// caller does after the list is free again: closing the device waits for the
// monitor thread, and the monitor may be waiting to walk the list.
OwnedPortEntry RemoveSession(PortEntry* entry, CoreSessionRecord* session) {
  if (entry->Sessions().Remove(session) != SessionList::Removal::RemovedLast) return nullptr;
  portEntries->remove(entry);
  return OwnedPortEntry(entry);
}

bool IsListed(const PortEntry* entry) {
  return std::find(portEntries->begin(), portEntries->end(), entry) != portEntries->end();
}

// A device that hung up (an unplugged adapter) never works again: the port's
// next session opens the device afresh instead of joining the dead one.
bool HasHungUp(PortEntry& entry) {
  ViUInt32 waiting = 0;
  return entry.Device() && entry.Device()->GetInputCount(&waiting) == VI_ERROR_CONN_LOST;
}

// The entry of the port that a new session joins; none when there is none
// or its device hung up, in which case it stays with its sessions only.
PortEntry* JoinablePortEntry(ViUInt16 port) {
  PortEntry* entry = FindPortEntry(port);
  if (entry && HasHungUp(*entry)) {
    entry->MarkReplaced();
    return nullptr;
  }
  return entry;
}

enum class Holder { Nobody, ThisProcess, OtherProcess };

// Who holds the port across processes; an owner that has ended loses the
// slot.  An owner whose state cannot be learnt counts as running.
Holder SlotHolder(SharedPortSlot& slot) {
  if (slot.ownerProcessId == 0) return Holder::Nobody;
  if (vcoreSameProcess(slot.ownerProcessId, vcoreGetProcessId())) return Holder::ThisProcess;
  ViUInt16 alive = 0;
  if (vcoreProcessIsAlive(slot.ownerProcessId, &alive) < VI_SUCCESS || alive) {
    return Holder::OtherProcess;
  }
  slot.ownerProcessId = 0;
  return Holder::Nobody;
}

// The instance name shows the port number and what the device calls the port;
// a name too long for the field is cut so that the closing parenthesis stays.
void NameInstance(PortEntry* entry, ViUInt16 port) {
  char portName[256] = {};
  entry->Device()->GetPortName(portName);
  char instanceName[256];
  std::snprintf(instanceName, sizeof instanceName, "ASRL%hd  (%.240s)",
                static_cast<short>(entry->Identity().PortNumber()), portName);
  entry->Identity().SetInstanceName(instanceName);
  entry->SetOpen(1);
  entry->Identity().SetPortNumber(port);
}

}  // namespace

SerialInstrSesn::~SerialInstrSesn() {
  if (closeDone) return;
  destroying = 1;
  viClose();
}

// An open that fails leaves the port as it found it before anyone else can
// see the entry: a session joining a port whose device did not open would
// report success and then fail every transfer.
ViStatus SerialInstrSesn::OpenSession(const char*, ViAccessMode mode, ViUInt32 openTimeout) {
  std::lock_guard entries(portEntriesLock);
  ScopedSemaphore plugIn(plugInSemaphore, true, OpenWaitMs(openTimeout));
  if (!plugIn.Held()) return VI_ERROR_TMO;
  RefreshSlots();
  const ViUInt16 port = coreSession->interfaceNumber;
  portEntry = JoinablePortEntry(port);
  const bool isNew = portEntry == nullptr;
  if (isNew) {
    OwnedPortEntry created = CreatePortEntry(port);
    if (!created) return VI_ERROR_ALLOC;
    portEntries->push_back(created.get());
    portEntry = created.release();
  }
  portEntry->Sessions().Add(coreSession);
  const ViStatus status = TakePort(port, mode, isNew);
  if (status < VI_SUCCESS) {
    RemoveSession(portEntry, coreSession).reset();
    portEntry = nullptr;
    return status;
  }
  Bind();
  return status;
}

// Only a new entry opens the device; it does so even when the slot already
// names this process (a port an earlier load of the plug-in left behind, or
// an entry whose device hung up), so no session is bound to a port whose
// device is not open.
ViStatus SerialInstrSesn::TakePort(ViUInt16 port, ViAccessMode mode, bool isNew) {
  SharedPortSlot& slot = sharedPorts->slots[port];
  if (SlotHolder(slot) == Holder::OtherProcess) {
    char reason[96];
    std::snprintf(reason, sizeof reason, "ASRL%hu is held by process %u", port,
                  static_cast<unsigned>(slot.ownerProcessId));
    vcoreNoteReason(VI_ERROR_RSRC_BUSY, reason);
    return VI_ERROR_RSRC_BUSY;
  }
  if (!isNew) return VI_SUCCESS;
  const ViStatus status = portEntry->OpenPort(port, mode);
  if (status < VI_SUCCESS) return status;
  slot.ownerProcessId = vcoreGetProcessId();
  NameInstance(portEntry, port);
  return status;
}

void SerialInstrSesn::Bind() {
  cancel.closing = &coreSession->callsCancelled;
  coreSession->sessionObject = this;
  vcoreSesnSetEventTypes(coreSession, 8, kSessionEventTypes, nullptr);
  vcoreSesnSetOpTable(coreSession, sessionOpTable, nullptr, nullptr, nullptr);
}

// A session that never joined a port (its open failed) has nothing shared
// to leave, and does not wait for the semaphore.  A close goes on whether it
// got the semaphore or not (kCloseWaitMs): a close cannot fail, and all it
// changes in the shared table is this process's own claim, given up.
ViStatus SerialInstrSesn::viClose() {
  if (portEntry) {
    std::lock_guard entries(portEntriesLock);
    ScopedSemaphore plugIn(plugInSemaphore, true, kCloseWaitMs);
    EndAsyncJob();
    StopJobDriver();
    if (IsListed(portEntry)) RemoveSession(portEntry, coreSession).reset();
    portEntry = nullptr;
  }
  coreSession->sessionObject = nullptr;
  coreSession = nullptr;
  if (!destroying) {
    closeDone = 1;
    delete this;
  }
  return VI_SUCCESS;
}

SessionIoSettings SerialInstrSesn::CallSettings() const {
  CallBudget budget(cancel);
  std::lock_guard guard(settingsLock);
  SessionIoSettings settings = ioSettings;
  budget.Limit(settings.timeoutMs);
  settings.budget = budget;
  return settings;
}

ViStatus SerialInstrSesn::viWrite(const ViByte* buffer, ViUInt32 count, ViUInt32* written) {
  return session::Write(*portEntry, CallSettings(), buffer, count, written, 0);
}

ViStatus SerialInstrSesn::viRead(ViByte* buffer, ViUInt32 count, ViUInt32* read) {
  return session::Read(*portEntry, CallSettings(), buffer, count, read);
}
