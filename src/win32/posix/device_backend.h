// The backend of a device object: what a handle from CreateFileA drives.
//
// A device object (posix/device.cpp) holds one backend, the handle's comm
// state (DCB, time-outs, event mask, gathered CE_ bits), the user-space input
// queue and the pending overlapped requests.  The backend is the hardware
// side only: every member is non-blocking, and the device object calls them
// with its own lock held, from any of its threads (never two at once).
//
// Three backends exist: a terminal (tty_backend.cpp), a port on a network
// port server (net_backend.cpp) and a simulated device (sim/).  A backend reports changes in one of
// two ways:
//   - a terminal has a descriptor the device object's service thread polls
//     (PollDescriptor); POLLHUP or POLLERR there means the connection is gone;
//   - a simulated device has none and calls DeviceEvents::Wake whenever
//     something may have changed.
// A terminal whose driver notifies modem-line changes also calls Wake on
// each of them, from a thread of its own (WatchModemLines).
//
// Every member returns a Win32 error code: ERROR_SUCCESS, or why it failed.
// ERROR_ACCESS_DENIED from Read or Write means the connection is gone (a
// hang-up, a vanished device); the device object then fails reads, writes and
// waits at once with that error.
#ifndef TESSEL_WIN32_POSIX_DEVICE_BACKEND_H
#define TESSEL_WIN32_POSIX_DEVICE_BACKEND_H

#include <sys/stat.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "w32.h"

namespace w32::posix {

// Implemented by the device object; handed to a backend when it is opened.
class DeviceEvents {
 public:
  // Something may have changed: bytes arrived, transmit room appeared, modem
  // lines or errors changed, the connection went away.  Spurious calls are
  // harmless.  Takes no lock of the device object, so it may be called from
  // any thread with the backend's own locks held; it must not be called after
  // the backend's destructor has returned.
  virtual void Wake() = 0;

 protected:
  ~DeviceEvents() = default;
};

// One received byte and the line error it arrived with.
struct RxChar {
  BYTE value;
  // 0, or CE_RXPARITY or CE_FRAME for a byte received damaged (the device
  // object replaces it when DCB.fErrorChar is set), or CE_BREAK for a break
  // (value is then meaningless and the byte is not delivered).
  DWORD error;
};

class DeviceBackend {
 public:
  virtual ~DeviceBackend() = default;

  // The descriptor the service thread polls for POLLIN (input) and POLLOUT
  // (transmit room), or -1 when the backend calls DeviceEvents::Wake instead.
  virtual int PollDescriptor() const = 0;

  // Takes up to `capacity` received bytes that are already there (never
  // waits); `count` is how many were stored (0: none now).  Bytes not taken
  // stay in the device, none is ever dropped.
  virtual DWORD Read(RxChar* chars, std::size_t capacity, std::size_t& count) = 0;

  // Takes received bytes as Read does, their values alone, for as long as
  // they arrived undamaged: it stops before the first character Read would
  // give with an error (or that needs decoding), and then sets `marked`; a
  // Read at once after it, with room for the rest of `capacity`, takes that
  // character and everything the backend has already read past it.  A
  // backend that has no such path gives ERROR_NOT_SUPPORTED, and Read
  // serves for everything.
  virtual DWORD ReadBytes(BYTE*, std::size_t, std::size_t& count, bool& marked) {
    count = 0;
    marked = true;
    return ERROR_NOT_SUPPORTED;
  }

  // Queues as many of `size` bytes as fit now (never waits); `written` is
  // how many were taken (0 when the transmit side is full or stopped).
  virtual DWORD Write(const BYTE* data, std::size_t size, std::size_t& written) = 0;

  // Bytes held by the device itself: received and not yet taken by Read,
  // and written and not yet sent.
  virtual DWORD QueueCounts(DWORD& received, DWORD& unsent) = 0;
  // The unsent count alone, for a caller that knows nothing received is
  // waiting (a Read just came back short).
  virtual DWORD UnsentCount(DWORD& unsent) {
    DWORD received = 0;
    return QueueCounts(received, unsent);
  }

  // Programs the hardware part of a DCB: BaudRate, ByteSize, Parity,
  // StopBits, fOutxCtsFlow / fRtsControl handshake, fOutxDsrFlow /
  // fDtrControl handshake, fOutX, fInX, XonChar, XoffChar, and the RTS and
  // DTR levels of RTS_CONTROL_ENABLE/DISABLE and DTR_CONTROL_ENABLE/DISABLE.
  // The block has been checked for range already.  Something the device
  // cannot do gives ERROR_INVALID_PARAMETER with nothing changed.
  virtual DWORD Apply(const DCB& dcb) = 0;

  // Overwrites the hardware fields listed at Apply with what the device
  // really has (a rate it rounded, flow control it dropped), leaving the
  // other fields as given.
  virtual DWORD ReadBack(DCB& dcb) = 0;

  // The MS_ bits of the modem lines.  A device without modem lines gives
  // ERROR_NOT_SUPPORTED.
  virtual DWORD ModemStatus(DWORD& status) = 0;

  // How often (ms) the device object must sample ModemStatus to see line
  // changes while a wait asks for them; 0 when the backend calls Wake on
  // every change itself, or has no modem lines.
  virtual DWORD ModemSampleIntervalMs() const = 0;

  // A wait asks for modem-line changes: a device whose driver notifies them
  // starts calling Wake on every change (and ModemSampleIntervalMs then
  // gives 0 for as long as it does).
  virtual void WatchModemLines() {}

  // EV_CTS, EV_DSR, EV_RLSD and EV_RING for every line the device counted a
  // change of since the last call, so that a pulse between two looks at the
  // levels is not lost.  ERROR_NOT_SUPPORTED from a device that does not
  // count them: its changes are found by comparing levels.
  virtual DWORD TakeLineChanges(DWORD& events) {
    events = 0;
    return ERROR_NOT_SUPPORTED;
  }

  // SETRTS, CLRRTS, SETDTR, CLRDTR, SETBREAK, CLRBREAK, SETXON, SETXOFF
  // (only these are passed).
  virtual DWORD Escape(DWORD function) = 0;

  // Drops what the device holds of the received and/or the unsent bytes
  // (and any half-decoded input).
  virtual DWORD Purge(bool received, bool unsent) = 0;

  // 0 in `ms` when everything written has left the device; otherwise about
  // how long (ms, at least 1) until it is worth asking again.
  virtual DWORD DrainTime(DWORD& ms) = 0;

  // CE_ bits the device noticed outside the data (overruns, counters of the
  // driver, injected errors) since the last call, then forgotten.
  virtual DWORD TakeErrors(DWORD& errors) = 0;

  // A device I/O control request.  Codes the device does not know give
  // ERROR_INVALID_FUNCTION.
  virtual DWORD Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                        DWORD& returned) = 0;

  // The queue sizes SetupComm asked for, as given (0: the default).  The
  // device object keeps the input queue itself; a device may size its own
  // buffers by them.
  virtual DWORD SetQueueSizes(DWORD, DWORD) { return ERROR_SUCCESS; }

  // The time-outs SetCommTimeouts set (already checked).  The device object
  // times its requests itself; a device may want to know them.
  virtual DWORD SetTimeouts(const COMMTIMEOUTS&) { return ERROR_SUCCESS; }

  // Whether the comm or file function named `call` (its Win32 name, e.g.
  // "SetupComm") is to fail on this device, and with what error; asked at
  // the entry of every such function, before it does anything.  A real
  // device never refuses a call up front.
  virtual DWORD CallFailure(std::string_view) { return ERROR_SUCCESS; }
};

// The comm state a device object starts with, and a device that has not been
// programmed yet reports: 9600 baud, 8 data bits, no parity, one stop bit,
// no flow control, RTS and DTR on.
DCB DefaultDcb();

// Opens the terminal at `path` (tty_backend.cpp).  `events` outlives the
// backend.  exclusive: no other open of it, in any process, while this one
// lasts.  A path that is not a
// terminal, or one a port must not open (JudgeTerminal in terminal_facts.h; a
// system console unless `mapped` and named by its own path, not a link to
// it), gives ERROR_FILE_NOT_FOUND, without
// blocking and without having been opened; a terminal in use
// ERROR_ACCESS_DENIED; one this user may not open ERROR_PRIVILEGE_NOT_HELD.
DWORD OpenTtyBackend(const std::string& path, bool exclusive, bool mapped, DeviceEvents& events,
                     std::unique_ptr<DeviceBackend>& backend);

// What OpenTtyBackend looks at before it opens anything (tty_backend.cpp).
// StatDeviceFile: the status of the character device at `path`; a missing
// path, or one that is no character device, is refused with its reason kept
// (GetLastSystemReason).  JudgeDeviceFile: the same, and the device judged
// as OpenTtyBackend judges it; `pseudo` tells a pseudo-terminal.
DWORD StatDeviceFile(const std::string& path, struct stat& info);
DWORD JudgeDeviceFile(const std::string& path, bool mapped, struct stat& info, bool& pseudo);

// Connects to the network port server that `mapping` (rfc2217://HOST:PORT
// or tcp://HOST:PORT) names, within a bounded time (net_backend.cpp).  A
// malformed address, a host that does not answer or refuses, or a server
// that does not take part in the negotiation or breaks its protocol gives
// ERROR_FILE_NOT_FOUND, and the reason goes to the standard error.
DWORD OpenNetworkBackend(const std::string& mapping, std::unique_ptr<DeviceBackend>& backend);

// Opens the simulated device or peer known by `name` (defined in sim/).
// `events` outlives the backend.  A name the sim backend does not know gives
// ERROR_FILE_NOT_FOUND; an exclusive open of a device in use
// ERROR_ACCESS_DENIED.  A device opened under the port name `port` (a
// mapping of NAME to "sim:PEER") also claims that name: while an open of the
// port lasts, an exclusive open of the same port name is refused with
// ERROR_ACCESS_DENIED, and any open while an exclusive one lasts, even though
// each open of a built-in far end gets a device of its own.  An empty `port`
// claims no port name.
DWORD OpenSimulatedBackend(std::string_view name, std::string_view port, bool exclusive,
                           DeviceEvents& events, std::unique_ptr<DeviceBackend>& backend);

}  // namespace w32::posix

#endif  // TESSEL_WIN32_POSIX_DEVICE_BACKEND_H
