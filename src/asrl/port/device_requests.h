// The records of a port device's overlapped requests, one per kind so that
// no request lands on the record of another in flight, and what the
// requests leave behind for the next caller.
#ifndef TESSEL_ASRL_PORT_DEVICE_REQUESTS_H
#define TESSEL_ASRL_PORT_DEVICE_REQUESTS_H

#include <atomic>
#include <mutex>

#include "frame/lock_ranks.h"
#include "ordered_mutex.h"
#include "visa.h"
#include "w32.h"

// The wire mode before it has been read from the board driver.
constexpr ViUInt16 kWireModeUnknown = 0xFFFF;

class DeviceRequests {
 public:
  // Manual-reset events; the holder of the direction owns the record.
  w32::OVERLAPPED& ReadRecord() { return readRequest_; }
  w32::OVERLAPPED& WriteRecord() { return writeRequest_; }
  // The record of the requests to the board driver, for the open that
  // creates it and the close that frees it; requests go through Control.
  w32::OVERLAPPED& ControlRecord() { return controlRequest_; }
  // Runs request(record) on the board driver's record, one at a time:
  // attribute accesses are not serialised with transfers, so the driver's
  // requests have a record of their own and take turns on it.
  template <typename Request>
  ViStatus Control(Request request) {
    std::lock_guard hold(controlLock_);
    return request(&controlRequest_);
  }

  // CE_ bits the device reported while other things were asked, kept until
  // TakeLineError takes them; both directions add to them.
  void NoteLineErrors(ViUInt32 bits) { lineErrors_ |= bits; }
  ViUInt32 TakeLineErrors() { return lineErrors_.exchange(0); }

  // The cached VI_ATTR_ASRL_WIRE_MODE, or kWireModeUnknown.  The board
  // requests that read and change it take turns in LineSettings' Exclusive.
  ViUInt16 WireMode() const { return wireMode_; }
  void SetWireMode(ViUInt16 mode) { wireMode_ = mode; }

  // No errors kept and the wire mode not yet asked: the state of a port
  // whose device opens.
  void Reset() {
    lineErrors_ = 0;
    wireMode_ = kWireModeUnknown;
  }

 private:
  w32::OVERLAPPED readRequest_ = {};
  w32::OVERLAPPED writeRequest_ = {};
  // Keeps two board requests apart on controlRequest_.
  OrderedMutex<lock_rank::kPortControl> controlLock_;
  w32::OVERLAPPED controlRequest_ = {};  // guarded by controlLock_
  std::atomic<ViUInt32> lineErrors_ = 0;
  ViUInt16 wireMode_ = kWireModeUnknown;
};

#endif  // TESSEL_ASRL_PORT_DEVICE_REQUESTS_H
