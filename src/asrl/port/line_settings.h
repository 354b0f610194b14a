// The line settings of one open port, shared by every session on it: line
// format, flow control, special characters, queue sizes and the control
// lines the port drives.  The device is programmed from them and keeps
// nothing of them: a change is made on a copy, handed to the device as a
// control block, and kept only once the device took it, so a refused change
// leaves the settings and the device as they were.
#ifndef TESSEL_ASRL_PORT_LINE_SETTINGS_H
#define TESSEL_ASRL_PORT_LINE_SETTINGS_H

#include <atomic>
#include <mutex>

#include "frame/lock_ranks.h"
#include "ordered_mutex.h"
#include "visa.h"
#include "w32.h"

class SerialPort;

// Line states rtsState and dtrState hold before they are set through the
// device.
constexpr ViInt16 kLineNeverSet = -1;

// What a port starts from at every open: 9600 8N1, no flow control.
struct LineValues {
  ViUInt32 baudRate = 9600;
  ViUInt16 parity = VI_ASRL_PAR_NONE;
  ViUInt8 dataBits = 8;  // 5..8
  ViUInt8 stopBits = VI_ASRL_STOP_ONE;
  ViUInt16 flowControl = VI_ASRL_FLOW_NONE;  // VI_ASRL_FLOW_* bit mask
  ViUInt8 xonChar = 0x11;
  ViUInt8 xoffChar = 0x13;
  ViUInt8 replaceChar = 0;  // replaces a byte received with a parity error
  ViUInt16 discardNull = 0;
  ViUInt32 inputQueueSize = 640;
  ViUInt32 outputQueueSize = 640;
  ViUInt8 eventChar = 0;             // the device's event character (VI_EVENT_ASRL_TERMCHAR)
  ViInt16 rtsState = kLineNeverSet;  // 1 asserted, 0 unasserted, kLineNeverSet
  ViInt16 dtrState = kLineNeverSet;
  ViInt16 breakState = 0;        // 1 while a break is sent
  ViUInt16 transmitAllowed = 1;  // 0 after SETXOFF, 1 after SETXON

  bool operator==(const LineValues&) const = default;
};

// What the device is programmed with.  `mapped` is false when parity or
// stop bits have no device value (they are then left 0).
struct LineProgram {
  w32::DCB dcb = {};
  ViUInt32 inputQueueSize = 0;
  ViUInt32 outputQueueSize = 0;
  bool mapped = true;
};

LineProgram BuildProgram(const LineValues& values);

// Queues have an even size of at least 32 bytes; 0 asks for the default.
ViUInt32 RoundQueueSize(ViUInt32 size);

class LineSettings {
 public:
  // Whether a change whose values come out as they were still reaches the
  // device.
  enum class Apply { WhenChanged, Always };

  // A copy of the settings as they stand.
  LineValues Values() const;
  // Read by the transfers of every session without the settings lock.
  ViUInt8 DataBits() const { return dataBits_; }
  ViUInt32 OutputQueueSize() const { return outputQueueSize_; }
  bool FlushAfterWrite() const { return flushAfterWrite_; }

  // The settings an open programmed its device with, taken as they are
  // (the device has nothing to undo yet); touches no device.
  void Reset(const LineValues& values);

  // The one way the settings change: `edit` changes a copy, the device is
  // given the control block built from it, and the copy replaces the
  // settings only once the device accepted it.  `edit` sees the settings
  // under the settings lock and may refuse with a status of its own.
  template <typename Edit>
  ViStatus Change(SerialPort& device, Apply apply, Edit edit) {
    std::lock_guard lock(settingsLock_);
    LineValues next = values_;
    if (const ViStatus refused = edit(next); refused < VI_SUCCESS) return refused;
    if (apply == Apply::WhenChanged && next == values_) return VI_SUCCESS;
    return ProgramLocked(device, next);
  }

  // A control line (SetLineState's operations) driven through the device;
  // the state is recorded once the device took it.  `allowed` looks at the
  // settings first (flow control may own the line) and may refuse.
  template <typename Check>
  ViStatus DriveLine(SerialPort& device, ViUInt32 lineOp, Check allowed) {
    std::lock_guard lock(settingsLock_);
    if (const ViStatus refused = allowed(values_); refused < VI_SUCCESS) return refused;
    return DriveLineLocked(device, lineOp);
  }
  ViStatus DriveLine(SerialPort& device, ViUInt32 lineOp) {
    return DriveLine(device, lineOp, [](const LineValues&) { return VI_SUCCESS; });
  }
  // kLine* of the lines the port drives from the recorded state, the modem
  // lines from the device (whose status is read first in either case).
  ViStatus LineState(SerialPort& device, ViInt32 lineId, ViUInt32* value) const;
  // A break of durationMs: no setting changes under it.
  ViStatus SendBreak(SerialPort& device, ViInt16 durationMs);
  // The device's event character, checked against what the device has:
  // while others watch it, it cannot change.
  ViStatus WatchTermChar(SerialPort& device, ViUInt8 termChar, ViUInt16 watchers);
  // viSetBuf's transmit queue of size 0: every write ends once sent.
  void SetFlushAfterWrite(bool flush) { flushAfterWrite_ = flush; }
  // Board requests whose answers the port keeps (the wire mode) take turns
  // with the changes of the settings.
  template <typename Request>
  ViStatus Exclusive(Request request) {
    std::lock_guard lock(settingsLock_);
    return request();
  }

 private:
  ViStatus ProgramLocked(SerialPort& device, const LineValues& next);
  ViStatus DriveLineLocked(SerialPort& device, ViUInt32 lineOp);
  void CommitLocked(const LineValues& next);

  // Changes of the settings, and the device requests that must not
  // interleave with one (breaks, the event character, the board's wire
  // mode), whichever session asks, so that no change undoes another's.
  // Taken before DeviceRequests' controlLock_, never while holding it.
  mutable OrderedMutex<lock_rank::kPortSettings> settingsLock_;
  LineValues values_;  // guarded by settingsLock_
  std::atomic<ViUInt8> dataBits_ = 8;
  std::atomic<ViUInt32> outputQueueSize_ = 640;
  std::atomic<bool> flushAfterWrite_ = true;
};

#endif  // TESSEL_ASRL_PORT_LINE_SETTINGS_H
