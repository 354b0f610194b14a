// Simulated serial devices and the peer API that drives their far end.
//
// A test or a tool creates a device under a name; the plug-in then opens it
// as \\.\NAME with CreateFileA and uses it like any comm device.  The Peer is
// the other end of the cable: it sends bytes to the plug-in, takes what the
// plug-in transmitted, moves the modem lines, injects line errors and breaks,
// slows the transmit side down, makes system calls fail, watches what the
// device was told, answers the board driver's control requests, and can pull
// the plug.  Every Peer call is thread-safe and returns at once, except the
// Wait* calls, which return at their time-out at the latest.
//
// The name stays registered for the life of the Peer.  A handle opened on the
// device keeps the device itself alive (and the Peer's view of it) after the
// Peer is gone; it then behaves as an unplugged device.
#ifndef TESSEL_WIN32_SIM_PEER_H
#define TESSEL_WIN32_SIM_PEER_H

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "w32.h"

namespace w32::sim {
class SimDevice;
}

namespace w32sim {

// The serial board whose driver the device imitates.  A board answers the
// driver's private control requests (wire modes, DCD/RI outputs, the
// connected flag); without one they fail with ERROR_INVALID_FUNCTION, as on a
// port of any other driver.
enum class Board { None, Rs232, Rs485 };

struct DeviceOptions {
  Board board = Board::None;
  // Capacity of the device's transmit queue: a write takes what fits and
  // waits (up to its time-out) for the rest while the line is throttled or
  // held.
  std::size_t transmitQueueBytes = 4096;
  // When set, the far end is a program instead of the test: every byte the
  // line transmits is handed to it (under the device's lock; it must not call
  // the Peer) and what it returns is received by the plug-in.  Nothing is
  // then recorded for TakeSent.
  std::function<std::string(std::string_view)> respond;
  // The far end wires RTS back to CTS and DTR to DSR, as a loop-back plug
  // does: the plug-in's own line changes come back as modem-line changes.
  bool loopsControlLines = false;
};

// One thing the line carried from the plug-in to the far end.
struct Sent {
  std::chrono::steady_clock::time_point time;  // when it left (a break: when it began)
  std::string bytes;                           // empty for a break
  bool isBreak = false;
  std::chrono::milliseconds breakLength{0};
};

enum class Line { Cts, Dsr, Dcd, Ri };

enum class Times { Once, Always };

// The queue sizes SetupComm was given, as given.
struct CommQueues {
  w32::DWORD input = 0;
  w32::DWORD output = 0;
};

// Board state the driver requests act on (see Board).
struct BoardState {
  w32::DWORD rs232Role = 0;     // 0 DTE, 1 DCE, 2 automatic (as set by the plug-in)
  w32::DWORD detectedRole = 0;  // 0 DTE, 1 DCE (what automatic detection found)
  w32::DWORD connected = 1;     // 0 or 1
  w32::DWORD rs485Mode = 0;     // 0..3
  bool dcdOutput = false;       // the DCD line the port drives as DCE
  bool riOutput = false;        // the RI line the port drives as DCE
};

class Peer {
 public:
  explicit Peer(std::shared_ptr<w32::sim::SimDevice> device);
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // Whether a handle has the device open.
  bool IsOpen() const;

  // Far end -> plug-in: bytes the plug-in receives, in order, never dropped.
  void Send(std::string_view bytes);
  // Bytes received damaged: `error` is CE_RXPARITY or CE_FRAME (the device
  // object reports it and, with DCB.fErrorChar, replaces the bytes).
  void SendDamaged(std::string_view bytes, w32::DWORD error);
  // A break condition on the receive line, in its place in the stream
  // (EV_BREAK, CE_BREAK).
  void SendBreak();
  // Line errors the receiver noticed outside the data, reported by the next
  // ClearCommError: any of CE_OVERRUN, CE_RXOVER, CE_TXFULL, CE_FRAME,
  // CE_RXPARITY, CE_BREAK.
  void InjectErrors(w32::DWORD ceBits);

  // Plug-in -> far end: what the line transmitted since the last Take, in
  // order.  TakeSentBytes gives only the data, breaks left out.
  std::vector<Sent> TakeSent();
  std::string TakeSentBytes();
  // Waits until at least `bytes` data bytes are there to take; false at the
  // time-out.
  bool WaitSent(std::size_t bytes, std::chrono::milliseconds timeout);

  // Modem lines the device reads (GetCommModemStatus); a change raises
  // EV_CTS, EV_DSR, EV_RLSD or EV_RING.  The device counts every change, as
  // a driver does, so one undone before the device object looks still
  // raises its event.
  void SetLine(Line line, bool asserted);

  // Transmit speed in bytes per millisecond; 0 transmits at once.  Bytes wait
  // in the transmit queue (DeviceOptions::transmitQueueBytes) until the line
  // takes them.
  void SetTransmitRate(double bytesPerMs);

  // SetCommState fails with ERROR_INVALID_PARAMETER for this rate.
  void RefuseBaudRate(w32::DWORD baudRate);
  // SetCommState accepts `requested`, GetCommState then reports `reported`.
  void ReportBaudRate(w32::DWORD requested, w32::DWORD reported);

  // The comm or file function named `call` fails with `error` on this
  // device, once or until ClearFailures: the next call of that name fails at
  // its entry, having done nothing.  Every function that takes the device's
  // handle has its name: ReadFile, WriteFile, DeviceIoControl, WaitCommEvent,
  // GetOverlappedResult, CancelIo, FlushFileBuffers, GetCommState,
  // SetCommState, SetupComm, GetCommTimeouts, SetCommTimeouts,
  // ClearCommError, PurgeComm, EscapeCommFunction, GetCommModemStatus,
  // GetCommMask, SetCommMask.  Two also fail where the device's own work
  // reaches the device: "ReadFile" when received bytes are taken (a pending
  // read, or the next one, then ends with the error) and "WriteFile" when a
  // pending write queues more bytes.
  void FailCall(std::string_view call, w32::DWORD error, Times times = Times::Once);
  void ClearFailures();
  // How often the function named `call` (one of the names above) was called
  // on the device so far: how often the plug-in looked at it.
  std::size_t CallCount(std::string_view call) const;

  // What the device was told.
  std::optional<w32::DCB> LastDcb() const;          // the last block applied
  std::vector<w32::DWORD> EscapeFunctions() const;  // every escape function, in order
  // Every purge that reached the device, as PURGE_RXCLEAR | PURGE_TXCLEAR.
  std::vector<w32::DWORD> Purges() const;
  std::vector<w32::DWORD> ControlCodes() const;       // every DeviceIoControl code, in order
  std::optional<CommQueues> QueueSizes() const;       // the last SetupComm
  std::optional<w32::COMMTIMEOUTS> Timeouts() const;  // the last SetCommTimeouts
  bool Rts() const;
  bool Dtr() const;

  // The board's state: the plug-in's settings and what the test sets as
  // detected role and connected flag.
  BoardState BoardSettings() const;
  void SetDetected(w32::DWORD detectedRole, w32::DWORD connected);
  // The board reports its requests done without writing their output, as a
  // driver of another make may; the caller's fill values then stand.
  void SetAnswerWithoutData(bool silent);

  // The device is gone: pending and later reads, writes and waits fail with
  // ERROR_ACCESS_DENIED.  Irreversible.
  void Unplug();

 private:
  std::shared_ptr<w32::sim::SimDevice> device_;
};

// Registers a simulated device under `name` (compared ignoring letter case).
// nullptr when the name is taken.
std::unique_ptr<Peer> CreateDevice(std::string_view name, DeviceOptions options = {});

}  // namespace w32sim

#endif  // TESSEL_WIN32_SIM_PEER_H
