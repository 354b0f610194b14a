// The records of a port device's overlapped requests, one per kind so that
// no request lands on the record of another in flight, and what the
// requests leave behind for the next caller.
#ifndef TESSEL_ASRL_PORT_DEVICE_REQUESTS_H
#define TESSEL_ASRL_PORT_DEVICE_REQUESTS_H

#include <atomic>

#include "frame/lock_ranks.h"
#include "ordered_mutex.h"
#include "visa.h"
#include "w32.h"

// wireMode before it has been read from the board driver.
constexpr ViUInt16 kWireModeUnknown = 0xFFFF;

struct DeviceRequests {
  w32::OVERLAPPED readRequest = {};   // manual-reset event; every read
  w32::OVERLAPPED writeRequest = {};  // manual-reset event; every write
  // Requests to the board driver have a record of their own, so that one
  // never lands on the record of a write in flight (attribute accesses are
  // not serialised with transfers); controlLock keeps two of them apart.
  w32::OVERLAPPED controlRequest = {};  // manual-reset event
  OrderedMutex<lock_rank::kPortControl> controlLock;
  // CE_ bits the device reported while other things were asked, until
  // TakeLineError; both directions update it.
  std::atomic<ViUInt32> lineErrors = 0;
  ViUInt16 wireMode = kWireModeUnknown;  // cached VI_ATTR_ASRL_WIRE_MODE
};

#endif  // TESSEL_ASRL_PORT_DEVICE_REQUESTS_H
