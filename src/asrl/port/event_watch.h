// The serial events a port's sessions enabled, and the monitor thread that
// waits for them on the device (port/comm_event_monitor.cpp) and raises them
// in every session of the port.
#ifndef TESSEL_ASRL_PORT_EVENT_WATCH_H
#define TESSEL_ASRL_PORT_EVENT_WATCH_H

#include <atomic>

#include "frame/lock_ranks.h"
#include "ordered_mutex.h"
#include "visa.h"
#include "w32.h"

// The serial events, in the order of eventEnableCount.
constexpr int kSerialEventCount = 7;

struct EventWatch {
  // Enables of break, CTS, DSR, DCD, RI, character, termination character.
  ViUInt16 eventEnableCount[kSerialEventCount] = {};
  // Keeps the enables and disables of the port's sessions apart: the counts,
  // the device's event mask and the start of the monitor.  They are this
  // process's own, so another process never delays them.
  OrderedMutex<lock_rank::kPortEvents> eventsLock;
  std::atomic<ViUInt16> monitorStop = 0;
  std::atomic<ViUInt16> monitorRunning = 0;
  w32::HANDLE monitorThread = nullptr;
  w32::OVERLAPPED eventRequest = {};  // auto-reset event; the monitor's waits
};

#endif  // TESSEL_ASRL_PORT_EVENT_WATCH_H
