// The record of one open port of the process, shared by every session of the
// process on that port.  The port's device object keeps its state here, so
// that all those sessions see one state.
//
// The lock order.  A thread takes these locks only from the top down (the
// ranks of frame/lock_ranks.h), never one while it holds a lock below it.
// All but the semaphore are OrderedMutex, which checked builds (debug and
// test builds) hold to that order:
//   kPortEntries      portEntriesLock (frame/plugin_state.h): portEntries and
//                     this process's opens and closes.
//   (cross-process)   plugInSemaphore, a named semaphore of all processes:
//                     the shared port table's slots and the configuration
//                     records behind them; taken inside portEntriesLock.
//   kSessionJob       SerialInstrSesn::jobLock (session/serial_instr_sesn.h):
//                     the session's asynchronous job, its driver thread and
//                     the driver's waits (jobStarted); a close ends the job
//                     under it.
//   kSessionSettings  SerialInstrSesn::settingsLock: the session's own I/O
//                     settings, copied at the start of every call (a job's
//                     step copies them under jobLock).
//   kPortEvents       EventWatch's eventsLock_ (port/event_watch.h): the
//                     enable counts of the serial events and the monitor's
//                     start.
//   kPortSettings     LineSettings' settingsLock_ (port/line_settings.h): the
//                     port's line settings and queue sizes, whichever
//                     session changes them.
//   kPortControl      DeviceRequests' controlLock_ (port/device_requests.h):
//                     controlRequest_, the record of the requests to the
//                     board driver.
//   kDirectionClaim   Direction's sleepLock_ (port/direction.h): a release
//                     against a waiter's last look at the busy flag; only
//                     the waits for a busy direction hold it, the transfer
//                     that owns the direction holds none.
//   kSessionList      SessionList's sessionsLock_ (port/session_list.h): the list;
//                     the event monitor raises events through the core while
//                     it holds it.
//   kConfigScan       the configuration scan's scanLock (config/
//                     resource_name.cpp): the scan kept with the file's
//                     version; nothing is taken under it.
// The read-ahead buffer has no lock: the holder of the read direction owns it.
// The core holds a session's enableLock while it asks the plug-in to enable
// an event, and its jobLock while it asks it to terminate: those two come
// before all of these.
// The locks the plug-in enters through the core's services and the system
// layer come after all of these: a session's eventLock and its dispatcher's
// lock (vcoreEventRaise, vcoreEventCreate, vcoreEventIsEnabled), the
// configuration's, and the device object's and simulated device's locks
// (every call of a device); none of them calls back into the plug-in while
// it holds them.
#ifndef TESSEL_ASRL_PORT_PORT_ENTRY_H
#define TESSEL_ASRL_PORT_PORT_ENTRY_H

#include <atomic>
#include <list>
#include <memory>
#include <mutex>

#include "frame/lock_ranks.h"
#include "ordered_mutex.h"
#include "plugin_abi.h"
#include "port/call_budget.h"
#include "port/device_requests.h"
#include "port/direction.h"
#include "port/event_watch.h"
#include "port/line_settings.h"
#include "port/port_identity.h"
#include "port/read_ahead_buffer.h"
#include "port/session_list.h"
#include "visa.h"
#include "w32.h"

class Win32SerialPort;

class PortEntry {
 public:
  // Creates the port's device object, whose construction resets the port
  // state fields; ConstructStatus() tells whether that worked.
  explicit PortEntry(ViUInt16 portKey);
  virtual ~PortEntry();
  PortEntry(const PortEntry&) = delete;
  PortEntry& operator=(const PortEntry&) = delete;

  // Opening and closing of the port by its sessions.
  // Opens the device of port n with the default line settings, or with the
  // port's configured ones under VI_LOAD_CONFIG, and raises RTS and DTR (DTR
  // stays low on an RS-485 port).
  ViStatus OpenPort(ViUInt16 port, ViUInt32 accessMode);
  // Opens the device with `wanted` (flow control aside), which the line
  // settings then hold as the device took them.
  ViStatus OpenDevice(ViUInt16 port, const char* systemName, const LineValues& wanted);
  // Drops the control lines, closes and destroys the device, and gives the
  // port's slot in the shared table back.
  ViStatus ClosePort();

  // Serial events: counted per port, watched by its monitor; termChar is
  // the one the enabling session's termination-character event looks for.
  ViStatus EnableEvent(ViUInt8 termChar, CoreSessionRecord* coreSession, ViEventType eventType,
                       ViUInt16 mechanism);
  ViStatus DisableEvent(CoreSessionRecord* coreSession, ViEventType eventType, ViUInt16 mechanism);

  // The port's components; each guards its own state.
  PortIdentity& Identity() { return identity_; }
  const PortIdentity& Identity() const { return identity_; }
  DeviceRequests& Requests() { return requests_; }
  const DeviceRequests& Requests() const { return requests_; }
  Direction& Reading() { return reading_; }
  Direction& Writing() { return writing_; }
  EventWatch& Events() { return eventWatch_; }
  LineSettings& Line() { return line_; }
  const LineSettings& Line() const { return line_; }
  SessionList& Sessions() { return sessions_; }
  const SessionList& Sessions() const { return sessions_; }
  ReadAheadBuffer& ReadAhead() { return readAhead_; }
  // The device object; none once the port is closed.
  Win32SerialPort* Device() const { return device_.get(); }

  ViUInt16 IsOpen() const { return isOpen_; }
  void SetOpen(ViUInt16 open) { isOpen_ = open; }
  ViUInt16 Replaced() const { return replaced_; }
  // The device hung up and a newer entry of the port takes this one's place.
  void MarkReplaced() { replaced_ = 1; }
  ViStatus ConstructStatus() const { return constructStatus_; }
  ViUInt16 Key() const { return portKey_; }

 private:
  PortIdentity identity_;  // which port this is and what hardware it is on
  ViUInt16 isOpen_ = 0;
  // The device's request records and what its requests leave behind.
  DeviceRequests requests_;
  // Each held by one transfer at a time; reads and writes run at once.
  Direction reading_;
  Direction writing_;
  // The serial events the sessions enabled, and their monitor.
  EventWatch eventWatch_;
  LineSettings line_;  // every change of them goes through it
  // 1 once the device hung up and a newer entry of the port took this one's
  // place; the sessions still on it keep failing until they close.
  ViUInt16 replaced_ = 0;
  ViStatus constructStatus_ = VI_SUCCESS;
  ViUInt16 portKey_ = 0;  // portEntries is searched by it
  SessionList sessions_;
  std::unique_ptr<Win32SerialPort> device_;
  ReadAheadBuffer readAhead_;
};

#endif  // TESSEL_ASRL_PORT_PORT_ENTRY_H
