// The comm-event monitor of a port: one thread that waits for the device's
// events while any serial event is enabled on the port, and raises the
// matching VISA events for every session of the port.
//
// The monitor and a closing port never wait for each other: Close stops the
// monitor before it closes the device (so the monitor never uses a closed
// handle), and the monitor waits for the session list's semaphore only a
// little at a time, looking for the stop request in between.
#include <iterator>
#include <mutex>

#include "frame/vcore.h"
#include "port/comm_events.h"
#include "port/serial_port.h"

namespace {

struct SerialEvent {
  ViEventType type;
  w32::DWORD bit;
};

// The order of the enable counts and of the reports.
constexpr SerialEvent kSerialEvents[kSerialEventCount] = {
    {VI_EVENT_ASRL_BREAK, w32::EV_BREAK},    {VI_EVENT_ASRL_CTS, w32::EV_CTS},
    {VI_EVENT_ASRL_DSR, w32::EV_DSR},        {VI_EVENT_ASRL_DCD, w32::EV_RLSD},
    {VI_EVENT_ASRL_RI, w32::EV_RING},        {VI_EVENT_ASRL_CHAR, w32::EV_RXCHAR},
    {VI_EVENT_ASRL_TERMCHAR, w32::EV_RXFLAG}};

int RowOf(ViEventType type) {
  for (int row = 0; row < kSerialEventCount; ++row) {
    if (kSerialEvents[row].type == type) return row;
  }
  return -1;
}

// A wait the device cannot start (it hung up) is tried again this often.
constexpr w32::DWORD kRetryMs = 10;

w32::DWORD WINAPI MonitorMain(w32::LPVOID device) {
  static_cast<CommSerialPort*>(device)->RunMonitor();
  return 0;
}

}  // namespace

ViStatus CommMaskForEvent(ViEventType eventType, w32::DWORD* bit) {
  const int row = RowOf(eventType);
  *bit = row < 0 ? 0 : kSerialEvents[row].bit;
  return row < 0 ? VI_ERROR_INV_EVENT : VI_SUCCESS;
}

ViStatus EventCountFor(PortEntry& port, ViEventType eventType, ViUInt16** count) {
  const int row = RowOf(eventType);
  if (row < 0) return VI_ERROR_INV_EVENT;
  *count = &port.Events().EnableCount(row);
  return VI_SUCCESS;
}

ViStatus TranslateCommEvents(w32::DWORD bits, ViEventType (&types)[kSerialEventCount],
                             ViUInt32* count) {
  *count = 0;
  for (const SerialEvent& event : kSerialEvents) {
    if (bits & event.bit) types[(*count)++] = event.type;
  }
  return *count == 0 ? VI_ERROR_INV_EVENT : VI_SUCCESS;
}

ViStatus CommSerialPort::ChangeEventMask(w32::DWORD add, w32::DWORD remove) {
  w32::DWORD mask = 0;
  if (!w32::GetCommMask(deviceHandle, &mask)) {
    w32::SetCommMask(deviceHandle, 0);
    return VI_ERROR_SYSTEM_ERROR;
  }
  return w32::SetCommMask(deviceHandle, (mask | add) & ~remove) ? VI_SUCCESS
                                                                : VI_ERROR_SYSTEM_ERROR;
}

// A thread whose priority cannot be raised, or that cannot be resumed, is
// not left suspended for Close to wait on: it is stopped and reaped here.
ViStatus CommSerialPort::StartMonitor() {
  portEntry.Events().ClearStop();
  portEntry.Events().SetMonitorThread(
      w32::CreateThread(nullptr, 0, MonitorMain, this, w32::CREATE_SUSPENDED, nullptr));
  if (portEntry.Events().MonitorThread() == nullptr) return VI_ERROR_SYSTEM_ERROR;
  const int current = w32::GetThreadPriority(w32::GetCurrentThread());
  const int raised = current < w32::THREAD_PRIORITY_HIGHEST ? w32::THREAD_PRIORITY_HIGHEST
                                                            : w32::THREAD_PRIORITY_TIME_CRITICAL;
  const bool prioritised = w32::SetThreadPriority(portEntry.Events().MonitorThread(), raised) != 0;
  if (!prioritised) portEntry.Events().RequestStop();  // it ends as soon as it runs
  if (w32::ResumeThread(portEntry.Events().MonitorThread()) == static_cast<w32::DWORD>(-1)) {
    // A thread that never ran has nothing to end; its handle goes.
    w32::CloseHandle(portEntry.Events().MonitorThread());
    portEntry.Events().SetMonitorThread(nullptr);
    return VI_ERROR_SYSTEM_ERROR;
  }
  if (!prioritised) {
    StopMonitor();
    return VI_ERROR_SYSTEM_ERROR;
  }
  while (!portEntry.Events().Running()) vcoreSleep(1);
  return VI_SUCCESS;
}

// Ends a wait in progress with an empty set (the mask change) and wakes a
// monitor that waits for a mask; the device stays open until it has ended.
// A wait that starts after this request ends itself (WaitForCommEvents).
void CommSerialPort::StopMonitor() {
  if (portEntry.Events().MonitorThread() == nullptr) return;
  portEntry.Events().RequestStop();
  w32::DWORD mask = 0;
  if (w32::GetCommMask(deviceHandle, &mask)) w32::SetCommMask(deviceHandle, mask);
  w32::SetEvent(portEntry.Events().Request().hEvent);
  w32::WaitForSingleObject(portEntry.Events().MonitorThread(), w32::INFINITE);
  w32::CloseHandle(portEntry.Events().MonitorThread());
  portEntry.Events().SetMonitorThread(nullptr);
}

ViStatus CommSerialPort::EnableEvent(ViUInt8 termChar, CoreSessionRecord*, ViEventType eventType,
                                     ViUInt16) {
  w32::DWORD bit = 0;
  if (CommMaskForEvent(eventType, &bit) < VI_SUCCESS) return VI_SUCCESS;
  ViUInt16* count = nullptr;
  if (EventCountFor(portEntry, eventType, &count) < VI_SUCCESS) return VI_ERROR_INV_EVENT;
  if (eventType == VI_EVENT_ASRL_TERMCHAR) {
    const ViStatus watched = portEntry.Line().WatchTermChar(*this, termChar, *count);
    if (watched < VI_SUCCESS) return watched;
  }
  if (*count == 0 && ChangeEventMask(bit, 0) < VI_SUCCESS) return VI_ERROR_SYSTEM_ERROR;
  if (portEntry.Events().MonitorThread() == nullptr) {
    const ViStatus started = StartMonitor();
    if (started < VI_SUCCESS) return started;
  } else {
    w32::SetEvent(portEntry.Events().Request().hEvent);
  }
  ++*count;
  return VI_SUCCESS;
}

// A disable without a matching enable leaves the count at 0.
ViStatus CommSerialPort::DisableEvent(CoreSessionRecord*, ViEventType eventType, ViUInt16) {
  w32::DWORD bit = 0;
  if (CommMaskForEvent(eventType, &bit) < VI_SUCCESS) return VI_SUCCESS;
  ViUInt16* count = nullptr;
  if (EventCountFor(portEntry, eventType, &count) < VI_SUCCESS) return VI_ERROR_INV_EVENT;
  if (*count == 0) return VI_SUCCESS;
  if (--*count != 0) return VI_SUCCESS;
  const ViStatus changed = ChangeEventMask(0, bit);
  w32::SetEvent(portEntry.Events().Request().hEvent);
  return changed;
}

// One wait for device events.  A mask change ends a wait with an empty set,
// which reports nothing, so no set is handed out twice and no second wait
// starts while one runs.  With no events in the mask the device refuses the
// wait: the monitor then blocks until an enable or Close signals it.
bool CommSerialPort::WaitForCommEvents(w32::DWORD* bits) {
  *bits = 0;
  w32::OVERLAPPED* record = &portEntry.Events().Request();
  if (w32::WaitCommEvent(deviceHandle, bits, record)) return true;
  const w32::DWORD error = w32::GetLastError();
  if (error == w32::ERROR_IO_PENDING) {
    // A stop asked for just before this wait began ended nothing: the wait
    // ends itself, the same way the stop ends one in progress.
    w32::DWORD mask = 0;
    if (portEntry.Events().StopRequested() && w32::GetCommMask(deviceHandle, &mask)) {
      w32::SetCommMask(deviceHandle, mask);
    }
    w32::DWORD ignored = 0;
    return w32::GetOverlappedResult(deviceHandle, record, &ignored, w32::TRUE) != 0;
  }
  const w32::DWORD pause = error == w32::ERROR_INVALID_PARAMETER ? w32::INFINITE : kRetryMs;
  w32::WaitForSingleObject(record->hEvent, pause);
  return false;
}

void CommSerialPort::Dispatch(const ViEventType* types, ViUInt32 count) {
  portEntry.Sessions().ForEach([types, count](CoreSessionRecord* session) {
    for (ViUInt32 i = 0; i < count; ++i) {
      CoreEventRecord* first = nullptr;
      CoreEventRecord* second = nullptr;
      if (vcoreEventCreate(session, types[i], &first, &second) < VI_SUCCESS) continue;
      vcoreEventRaise(session, first, second);
    }
  });
}

void CommSerialPort::RunMonitor() {
  portEntry.Events().SetRunning(true);
  while (!portEntry.Events().StopRequested()) {
    w32::DWORD bits = 0;
    if (!WaitForCommEvents(&bits) || portEntry.Events().StopRequested()) continue;
    ViEventType types[kSerialEventCount];
    ViUInt32 count = 0;
    if (TranslateCommEvents(bits, types, &count) >= VI_SUCCESS) Dispatch(types, count);
  }
  portEntry.Events().SetRunning(false);
}
