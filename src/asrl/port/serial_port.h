// The device object of an open port.  It keeps almost nothing itself: its
// request records are fields of its PortEntry, and the line settings are
// the port's LineSettings, which hand the device a control block to program
// (the device keeps none of it).
//
// SerialPort holds what every system shares (the checks of an open's
// settings); CommSerialPort talks to the system's communications interface;
// Win32SerialPort adds what depends on the serial boards that hardware
// identification recognises.
#ifndef TESSEL_ASRL_PORT_SERIAL_PORT_H
#define TESSEL_ASRL_PORT_SERIAL_PORT_H

#include <atomic>

#include "plugin_abi.h"
#include "port/line_settings.h"
#include "visa.h"
#include "w32.h"

class PortEntry;

// Line identifiers of GetLineState.
constexpr ViInt32 kLineRts = 12;
constexpr ViInt32 kLineCts = 13;
constexpr ViInt32 kLineDtr = 14;
constexpr ViInt32 kLineDsr = 15;
constexpr ViInt32 kLineRi = 16;
constexpr ViInt32 kLineDcd = 17;
constexpr ViInt32 kLineBreak = 18;
constexpr ViInt32 kLineTransmitAllowed = 19;

// Line operations of SetLineState.
constexpr ViUInt32 kOpRtsOn = 0;
constexpr ViUInt32 kOpRtsOff = 1;
constexpr ViUInt32 kOpDtrOn = 2;
constexpr ViUInt32 kOpDtrOff = 3;
constexpr ViUInt32 kOpBreakOn = 4;
constexpr ViUInt32 kOpBreakOff = 5;
constexpr ViUInt32 kOpDcdOn = 6;
constexpr ViUInt32 kOpDcdOff = 7;
constexpr ViUInt32 kOpRiOn = 8;
constexpr ViUInt32 kOpRiOff = 9;
constexpr ViUInt32 kOpXon = 10;
constexpr ViUInt32 kOpXoff = 11;

// Private control codes of the serial boards' driver.
constexpr w32::DWORD kIoctlSet485Mode = 0x001B0094;
constexpr w32::DWORD kIoctlRiOff = 0x001B3F74;
constexpr w32::DWORD kIoctlRiOn = 0x001B3F78;
constexpr w32::DWORD kIoctlDcdOff = 0x001B3F9C;
constexpr w32::DWORD kIoctlDcdOn = 0x001B3FA0;
constexpr w32::DWORD kIoctlGet232Role = 0x001B3FC0;
constexpr w32::DWORD kIoctlSet232Role = 0x001B3FC4;
constexpr w32::DWORD kIoctlGetDetected232 = 0x001B3FC8;
constexpr w32::DWORD kIoctlGet485Mode = 0x001B3FE8;

class SerialPort {
 public:
  explicit SerialPort(PortEntry& owner);
  virtual ~SerialPort() = default;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Opens the device and programs it with `wanted`, checked first;
  // *opened receives the settings it runs with (queue sizes rounded; a
  // parallel port keeps the default line format).
  virtual ViStatus Open(ViUInt16 portNumber, const char* deviceName, const LineValues& wanted,
                        LineValues* opened) = 0;
  virtual ViStatus Close() = 0;
  virtual ViStatus Write(const void* data, ViUInt32 count, ViUInt32* written,
                         ViUInt32 timeoutMs) = 0;
  virtual ViStatus Read(void* buffer, ViUInt32 count, ViUInt32* read, ViUInt32 timeoutMs) = 0;
  virtual ViStatus TakeLineError() = 0;
  virtual ViStatus DiscardInput() = 0;
  virtual ViStatus DiscardOutput() = 0;
  virtual ViStatus FlushOutput() = 0;
  // The MS_ bits of the modem lines.
  virtual ViStatus GetModemStatus(w32::DWORD* modem) = 0;
  // Drives a line; what it was set to is the LineSettings' to record.
  virtual ViStatus SetLineState(ViUInt32 lineOp) = 0;
  virtual ViStatus GetInputCount(ViUInt32* count) = 0;
  virtual ViStatus GetOutputCount(ViUInt32* count) = 0;
  // The name shown for the port (name has 256 bytes); 1 when written.
  virtual ViInt16 GetPortName(char* name) = 0;
  virtual ViStatus Get232WireMode(ViUInt16* mode) = 0;
  virtual ViStatus Set232WireMode(ViUInt16 mode) = 0;
  virtual ViStatus Get485WireMode(ViUInt16* mode) = 0;
  virtual ViStatus Set485WireMode(ViInt16 mode) = 0;
  virtual ViStatus GetConnected(ViUInt16* connected) = 0;
  // VI_TRUE while the driver passes received bytes on at once; VI_FALSE
  // when it holds them or the device cannot tell.
  virtual ViStatus GetLowLatency(ViUInt16* inEffect) = 0;
  // Which device the port is, as the system says; VI_ERROR_NSUP_ATTR from a
  // device that cannot say.
  virtual ViStatus GetIdentity(w32::TERMINAL_IDENTITY* identity) = 0;
  // The split form of Write for asynchronous writes: at most one started
  // write per port is outstanding.
  virtual ViStatus BeginWrite(const void* data, ViUInt32 count, ViUInt32* written) = 0;
  virtual ViStatus EndWrite(ViUInt32* written, ViUInt32 timeoutMs) = 0;
  virtual ViStatus EnableEvent(ViUInt8 termChar, CoreSessionRecord* coreSession,
                               ViEventType eventType, ViUInt16 mechanism) = 0;
  virtual ViStatus DisableEvent(CoreSessionRecord* coreSession, ViEventType eventType,
                                ViUInt16 mechanism) = 0;
  // Programs the device with `next` as a whole.  `current` is what it runs
  // with: a device that took `next` only in part is put back to it, so a
  // refusal leaves the device as it was.
  virtual ViStatus Program(const LineProgram& next, const LineProgram& current) = 0;
  // devicePath has 512 bytes.
  virtual ViStatus PrepareOpen(ViUInt16 portNumber, const char* deviceName, char* devicePath,
                               const LineValues& wanted, LineValues* opened) = 0;

  // The owner's port state back to a closed port's; touches no device.
  void ResetPortState();
  ViStatus IsPortUsable();
  // Checks an open's line format with the platform, in the order baud,
  // parity, data bits, stop bits; the first refusal is returned.
  static ViStatus CheckLineFormat(const LineValues& values);

  w32::HANDLE deviceHandle = nullptr;
  ViUInt32 constructStatus = VI_SUCCESS;
  PortEntry& portEntry;
  ViUInt16 writeTimeoutGranularity = 0;  // ms; the device's per-write time-out
  // The per-write time-out the device has now: shorter than the granularity
  // for the last request of a write that is close to its deadline.
  std::atomic<ViUInt32> appliedWriteTimeout = 0;
};

class CommSerialPort : public SerialPort {
 public:
  explicit CommSerialPort(PortEntry& owner);

  ViStatus Open(ViUInt16 portNumber, const char* deviceName, const LineValues& wanted,
                LineValues* opened) override;
  ViStatus Close() override;
  ViStatus Write(const void* data, ViUInt32 count, ViUInt32* written, ViUInt32 timeoutMs) override;
  ViStatus Read(void* buffer, ViUInt32 count, ViUInt32* read, ViUInt32 timeoutMs) override;
  ViStatus TakeLineError() override;
  ViStatus DiscardInput() override;
  ViStatus DiscardOutput() override;
  ViStatus FlushOutput() override;
  ViStatus GetModemStatus(w32::DWORD* modem) override;
  ViStatus SetLineState(ViUInt32 lineOp) override;
  ViStatus GetInputCount(ViUInt32* count) override;
  ViStatus GetOutputCount(ViUInt32* count) override;
  ViInt16 GetPortName(char* name) override;
  ViStatus Get232WireMode(ViUInt16* mode) override;
  ViStatus Set232WireMode(ViUInt16 mode) override;
  ViStatus Set485WireMode(ViInt16 mode) override;
  ViStatus GetConnected(ViUInt16* connected) override;
  ViStatus GetLowLatency(ViUInt16* inEffect) override;
  ViStatus GetIdentity(w32::TERMINAL_IDENTITY* identity) override;
  ViStatus BeginWrite(const void* data, ViUInt32 count, ViUInt32* written) override;
  ViStatus EndWrite(ViUInt32* written, ViUInt32 timeoutMs) override;
  ViStatus EnableEvent(ViUInt8 termChar, CoreSessionRecord* coreSession, ViEventType eventType,
                       ViUInt16 mechanism) override;
  ViStatus DisableEvent(CoreSessionRecord* coreSession, ViEventType eventType,
                        ViUInt16 mechanism) override;
  ViStatus Program(const LineProgram& next, const LineProgram& current) override;
  // Programs the device's per-write time-out, keeping reads immediate.
  ViStatus ApplyWriteTimeout(ViUInt32 timeoutMs);
  ViStatus PrepareOpen(ViUInt16 portNumber, const char* deviceName, char* devicePath,
                       const LineValues& wanted, LineValues* opened) override;
  virtual ViStatus GetDetected232Mode(ViUInt16* mode);
  // The comm-event monitor's thread body.
  void RunMonitor();
  // Fills interfaceKind, isBoardPort (only ever raised) and description
  // (256 bytes) from what the system knows of the device deviceName.
  virtual ViStatus IdentifyHardware(const char* deviceName, ViUInt16* found,
                                    ViUInt32* interfaceKind, ViUInt32* isBoardPort,
                                    char* description) = 0;

 protected:
  ViStatus InitOverlapped(w32::OVERLAPPED* record, w32::BOOL manualReset);
  ViStatus FreeOverlapped(w32::OVERLAPPED* record);
  void AccumulateLineErrors(w32::DWORD* errors);
  // A system error code, 0 when the request completed.
  w32::DWORD WaitOverlappedPolled(w32::DWORD* transferred, ViUInt32 timeoutMs,
                                  w32::OVERLAPPED* record);
  ViStatus DriverControl(w32::DWORD code, void* input, w32::DWORD inputLength, void* output,
                         w32::DWORD outputLength, w32::DWORD* returned);

  // The comm-event monitor.
  ViStatus StartMonitor();
  void StopMonitor();
  ViStatus ChangeEventMask(w32::DWORD add, w32::DWORD remove);
  bool WaitForCommEvents(w32::DWORD* bits);
  void Dispatch(const ViEventType* types, ViUInt32 count);

 private:
  bool IsParallel() const;
  // SetCommState with the read-back of the rate: a device that runs at
  // another rate than asked has not taken the block.  *taken tells whether
  // the device changed.
  ViStatus SetState(const w32::DCB& dcb, bool* taken);
  // An open's whole programming: the block, the queues and the time-outs.
  ViStatus ProgramOpened(const LineProgram& program);
  // The completion of a request that reported ERROR_IO_PENDING: polled on a
  // parallel port, waited for otherwise.  0 or an error code.
  w32::DWORD AwaitRequest(w32::OVERLAPPED* record, w32::DWORD* transferred, ViUInt32 timeoutMs);
  // The bytes the transmit queue still takes, at most count.
  w32::DWORD WriteChunk(ViUInt32 count);
  // ClearCommError's queue counts; its error bits are kept for TakeLineError.
  ViStatus ReadQueueCounts(w32::COMSTAT* stat);
};

class Win32SerialPort : public CommSerialPort {
 public:
  using CommSerialPort::CommSerialPort;

  ViStatus Get485WireMode(ViUInt16* mode) override;
  ViStatus IdentifyHardware(const char* deviceName, ViUInt16* found, ViUInt32* interfaceKind,
                            ViUInt32* isBoardPort, char* description) override;
};

#endif  // TESSEL_ASRL_PORT_SERIAL_PORT_H
