// The serial events a port's sessions enabled, and the state of the monitor
// thread that waits for them on the device (port/comm_event_monitor.cpp) and
// raises them in every session of the port.  The device object runs the
// monitor; the watch keeps what the enables, the monitor and a close share.
#ifndef TESSEL_ASRL_PORT_EVENT_WATCH_H
#define TESSEL_ASRL_PORT_EVENT_WATCH_H

#include <atomic>
#include <mutex>

#include "frame/lock_ranks.h"
#include "ordered_mutex.h"
#include "visa.h"
#include "w32.h"

// The serial events, in the order of the enable counts.
constexpr int kSerialEventCount = 7;

class EventWatch {
 public:
  // Runs an enable or disable of one of the port's sessions apart from all
  // others: the counts, the device's event mask and the start of the
  // monitor change under it.
  template <typename Change>
  ViStatus Exclusive(Change change) {
    std::lock_guard events(eventsLock_);
    return change();
  }
  // How many enables the event of `row` (break, CTS, DSR, DCD, RI,
  // character, termination character) has; changed only in Exclusive.
  ViUInt16& EnableCount(int row) { return eventEnableCount_[row]; }

  // The monitor's thread; none while no monitor runs.
  w32::HANDLE MonitorThread() const { return monitorThread_; }
  void SetMonitorThread(w32::HANDLE thread) { monitorThread_ = thread; }
  // The record of the monitor's waits (an auto-reset event).
  w32::OVERLAPPED& Request() { return eventRequest_; }

  // Asked of the monitor, which looks between its waits.
  void RequestStop() { monitorStop_.store(1); }
  void ClearStop() { monitorStop_.store(0); }
  bool StopRequested() const { return monitorStop_.load() != 0; }
  // Set by the monitor while its loop runs; its start waits for it.
  void SetRunning(bool running) { monitorRunning_.store(running ? 1 : 0); }
  bool Running() const { return monitorRunning_.load() != 0; }
  // No monitor running, and none to start before an enable: the state of a
  // port whose device opens.
  void Reset() {
    monitorRunning_.store(0);
    monitorStop_.store(1);
  }

 private:
  // Keeps the enables and disables of the port's sessions apart.  They are
  // this process's own, so another process never delays them.
  OrderedMutex<lock_rank::kPortEvents> eventsLock_;
  ViUInt16 eventEnableCount_[kSerialEventCount] = {};  // guarded by eventsLock_
  std::atomic<ViUInt16> monitorStop_ = 0;
  std::atomic<ViUInt16> monitorRunning_ = 0;
  w32::HANDLE monitorThread_ = nullptr;
  w32::OVERLAPPED eventRequest_ = {};
};

#endif  // TESSEL_ASRL_PORT_EVENT_WATCH_H
