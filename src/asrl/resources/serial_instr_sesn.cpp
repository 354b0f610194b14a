#include "resources/serial_instr_sesn.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>

#include "frame/plugin_state.h"
#include "frame/vcore.h"
#include "port/port_entry.h"
#include "port/serial_port.h"
#include "resources/scoped_semaphore.h"

const ViEventType kSessionEventTypes[8] = {
    VI_EVENT_IO_COMPLETION, VI_EVENT_ASRL_BREAK, VI_EVENT_ASRL_CTS,  VI_EVENT_ASRL_DSR,
    VI_EVENT_ASRL_DCD,      VI_EVENT_ASRL_RI,    VI_EVENT_ASRL_CHAR, VI_EVENT_ASRL_TERMCHAR};

namespace {

PortEntry* FindPortEntry(ViUInt16 port) {
  auto found = std::find_if(portEntries->begin(), portEntries->end(),
                            [port](const PortEntry* entry) { return entry->portKey == port; });
  return found == portEntries->end() ? nullptr : *found;
}

using OwnedPortEntry = std::unique_ptr<PortEntry>;

// A new entry whose device object could not be made is dropped at once.
OwnedPortEntry CreatePortEntry(ViUInt16 port) {
  OwnedPortEntry entry(new (std::nothrow) PortEntry(port));
  if (entry && entry->constructStatus < VI_SUCCESS) entry.reset();
  return entry;
}

// The monitor thread walks the session list holding only resourceSemaphore.
void AddSession(PortEntry* entry, CoreSessionRecord* session) {
  ScopedSemaphore resource(resourceSemaphore);
  entry->sessions.push_back(session);
}

// Takes the session off the entry's list.  The entry that loses its last
// session leaves portEntries and is handed back for destruction, which the
// caller does after giving resourceSemaphore back: closing the device waits
// for the monitor thread, and the monitor may be waiting for that semaphore.
OwnedPortEntry RemoveSession(PortEntry* entry, CoreSessionRecord* session) {
  ScopedSemaphore resource(resourceSemaphore);
  auto found = std::find(entry->sessions.begin(), entry->sessions.end(), session);
  if (found == entry->sessions.end()) return nullptr;
  entry->sessions.erase(found);
  if (!entry->sessions.empty()) return nullptr;
  portEntries->remove(entry);
  return OwnedPortEntry(entry);
}

bool IsListed(const PortEntry* entry) {
  return std::find(portEntries->begin(), portEntries->end(), entry) != portEntries->end();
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
  entry->device->GetPortName(portName);
  std::snprintf(entry->instanceName, sizeof entry->instanceName, "ASRL%hd  (%.240s)",
                static_cast<short>(entry->portNumber), portName);
  entry->isOpen = 1;
  entry->portNumber = port;
}

}  // namespace

SerialInstrSesn::~SerialInstrSesn() {
  if (closeDone) return;
  destroying = 1;
  viClose();
}

ViStatus SerialInstrSesn::OpenSession(const char*, ViAccessMode mode, ViUInt32) {
  ScopedSemaphore plugIn(plugInSemaphore);
  const ViUInt16 port = coreSession->interfaceNumber;
  bool isNew = false;
  portEntry = FindPortEntry(port);
  if (!portEntry) {
    OwnedPortEntry created = CreatePortEntry(port);
    if (!created) return VI_ERROR_ALLOC;
    portEntries->push_back(created.get());
    portEntry = created.release();
    isNew = true;
  }
  AddSession(portEntry, coreSession);
  const ViStatus status = TakePort(port, mode, isNew);
  if (status >= VI_SUCCESS) Bind();
  return status;
}

// Only a new entry opens the device; it does so even when the slot already
// names this process (a port an earlier load of the plug-in left behind), so
// no session is bound to a port whose device is not open.
ViStatus SerialInstrSesn::TakePort(ViUInt16 port, ViAccessMode mode, bool isNew) {
  SharedPortSlot& slot = sharedPorts->slots[port];
  if (SlotHolder(slot) == Holder::OtherProcess) return VI_ERROR_RSRC_BUSY;
  if (!isNew) return VI_SUCCESS;
  const ViStatus status = portEntry->OpenPort(port, mode);
  if (status < VI_SUCCESS) return status;
  slot.ownerProcessId = vcoreGetProcessId();
  NameInstance(portEntry, port);
  return status;
}

void SerialInstrSesn::Bind() {
  coreSession->sessionObject = this;
  vcoreSesnSetEventTypes(coreSession, 8, kSessionEventTypes, nullptr);
  vcoreSesnSetOpTable(coreSession, sessionOpTable, nullptr, nullptr, nullptr);
}

ViStatus SerialInstrSesn::viClose() {
  {
    ScopedSemaphore plugIn(plugInSemaphore);
    EndAsyncJob();
    if (portEntry && IsListed(portEntry)) RemoveSession(portEntry, coreSession).reset();
    portEntry = nullptr;
    coreSession->sessionObject = nullptr;
    coreSession = nullptr;
  }
  if (!destroying) {
    closeDone = 1;
    delete this;
  }
  return VI_SUCCESS;
}

// A job left pending would keep its port direction claimed after the session
// is gone.  Jobs are not started yet, so there is never one to end.
void SerialInstrSesn::EndAsyncJob() {
  asyncJob = AsyncJob{};
}

ViStatus SerialInstrSesn::viWrite(const ViByte* buffer, ViUInt32 count, ViUInt32* written) {
  return portEntry->Write(ioSettings, buffer, count, written, 0);
}

ViStatus SerialInstrSesn::viRead(ViByte* buffer, ViUInt32 count, ViUInt32* read) {
  return portEntry->Read(ioSettings, buffer, count, read);
}

// Events and asynchronous jobs are not served yet.
ViStatus SerialInstrSesn::viTerminate(ViUInt16, ViJobId) {
  return VI_ERROR_NSUP_OPER;
}
ViStatus SerialInstrSesn::viWaitOnEvent(ViEventType, ViUInt32, ViEventType*, ViEvent*) {
  return VI_ERROR_NSUP_OPER;
}
ViStatus SerialInstrSesn::viReadAsync(ViByte*, ViUInt32, ViJobId*) {
  return VI_ERROR_NSUP_OPER;
}
ViStatus SerialInstrSesn::viWriteAsync(const ViByte*, ViUInt32, ViJobId*) {
  return VI_ERROR_NSUP_OPER;
}
ViStatus SerialInstrSesn::viEnableEvent(ViEventType, ViUInt16, ViEventFilter) {
  return VI_ERROR_NSUP_OPER;
}
ViStatus SerialInstrSesn::viDisableEvent(ViEventType, ViUInt16) {
  return VI_ERROR_NSUP_OPER;
}
