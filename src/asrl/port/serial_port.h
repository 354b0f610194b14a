// The device object of an open port.  It keeps almost nothing itself: the
// port's settings, line states and request records are fields of its
// PortEntry, so that every session on the port sees one state.
//
// SerialPort holds the settings logic of every system (check through the
// platform object, store, apply); CommSerialPort talks to the system's
// communications interface; Win32SerialPort adds what depends on the serial
// boards that hardware identification recognises.
#ifndef TESSEL_ASRL_PORT_SERIAL_PORT_H
#define TESSEL_ASRL_PORT_SERIAL_PORT_H

#include <atomic>

#include "plugin_abi.h"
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

  virtual ViStatus SetLineFormat(ViUInt32 baud, ViUInt16 parity, ViUInt16 dataBits,
                                 ViUInt16 stopBits);
  virtual ViStatus SetSpecialChars(ViUInt8 replaceChar, ViUInt8 xonChar, ViUInt8 xoffChar);
  virtual ViStatus SetDiscardNull(ViUInt16 enable);
  virtual ViStatus SetFlowControl(ViUInt16 flowControl);
  virtual ViStatus Open(ViUInt16 portNumber, const char* deviceName, ViUInt32 baud, ViUInt16 parity,
                        ViUInt16 dataBits, ViUInt16 stopBits, ViUInt32 inputQueueSize,
                        ViUInt32 outputQueueSize) = 0;
  virtual ViStatus Close() = 0;
  virtual ViStatus Write(const void* data, ViUInt32 count, ViUInt32* written,
                         ViUInt32 timeoutMs) = 0;
  virtual ViStatus Read(void* buffer, ViUInt32 count, ViUInt32* read, ViUInt32 timeoutMs) = 0;
  virtual ViStatus TakeLineError() = 0;
  virtual ViStatus DiscardInput() = 0;
  virtual ViStatus DiscardOutput() = 0;
  virtual ViStatus FlushOutput() = 0;
  virtual ViStatus GetLineState(ViInt32 lineId, ViUInt32* value) = 0;
  virtual ViStatus SetLineState(ViUInt32 lineOp) = 0;
  virtual ViStatus GetInputCount(ViUInt32* count) = 0;
  virtual ViStatus GetOutputCount(ViUInt32* count) = 0;
  // 0xFFFFFFFF leaves a size unchanged.
  virtual ViStatus SetQueueSizes(ViUInt32 inputQueueSize, ViUInt32 outputQueueSize) = 0;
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
  virtual ViStatus StoreDataBits(ViUInt8 dataBits);
  virtual ViStatus StoreParity(ViUInt16 parity);
  virtual ViStatus StoreBaud(ViUInt32 baud);
  virtual ViStatus StoreStopBits(ViUInt8 stopBits);
  // Validate, round and store; *size receives the size stored.
  virtual ViStatus StoreInputQueueSize(ViUInt32* size);
  virtual ViStatus StoreOutputQueueSize(ViUInt32* size);
  // Programs the device from the stored state.
  virtual ViStatus ApplySettings() = 0;
  // devicePath has 512 bytes.
  virtual ViStatus PrepareOpen(ViUInt16 portNumber, const char* deviceName, char* devicePath,
                               ViUInt32 baud, ViUInt16 parity, ViUInt16 dataBits, ViUInt16 stopBits,
                               ViUInt32* inputQueueSize, ViUInt32* outputQueueSize) = 0;

  // The port state fields back to their defaults; touches no device.
  void ResetSettings();
  ViStatus SendBreak(ViInt16 durationMs);
  ViStatus IsPortUsable();
  static ViUInt32 RoundQueueSize(ViUInt32 size);
  // Checks the four values with the platform, in this order, and stores them
  // only when all pass; the first refusal is returned.
  ViStatus CheckAndStoreLineFormat(ViUInt32 baud, ViUInt16 parity, ViUInt16 dataBits,
                                   ViUInt16 stopBits);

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

  ViStatus Open(ViUInt16 portNumber, const char* deviceName, ViUInt32 baud, ViUInt16 parity,
                ViUInt16 dataBits, ViUInt16 stopBits, ViUInt32 inputQueueSize,
                ViUInt32 outputQueueSize) override;
  ViStatus Close() override;
  ViStatus Write(const void* data, ViUInt32 count, ViUInt32* written, ViUInt32 timeoutMs) override;
  ViStatus Read(void* buffer, ViUInt32 count, ViUInt32* read, ViUInt32 timeoutMs) override;
  ViStatus TakeLineError() override;
  ViStatus DiscardInput() override;
  ViStatus DiscardOutput() override;
  ViStatus FlushOutput() override;
  ViStatus GetLineState(ViInt32 lineId, ViUInt32* value) override;
  ViStatus SetLineState(ViUInt32 lineOp) override;
  ViStatus GetInputCount(ViUInt32* count) override;
  ViStatus GetOutputCount(ViUInt32* count) override;
  ViStatus SetQueueSizes(ViUInt32 inputQueueSize, ViUInt32 outputQueueSize) override;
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
  ViStatus ApplySettings() override;
  // Programs the device's per-write time-out, keeping reads immediate.
  ViStatus ApplyWriteTimeout(ViUInt32 timeoutMs);
  ViStatus PrepareOpen(ViUInt16 portNumber, const char* deviceName, char* devicePath, ViUInt32 baud,
                       ViUInt16 parity, ViUInt16 dataBits, ViUInt16 stopBits,
                       ViUInt32* inputQueueSize, ViUInt32* outputQueueSize) override;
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
  ViStatus WatchTermChar(ViUInt8 termChar, ViUInt16 watchers);
  ViStatus ChangeEventMask(w32::DWORD add, w32::DWORD remove);
  bool WaitForCommEvents(w32::DWORD* bits);
  void Dispatch(const ViEventType* types, ViUInt32 count);

 private:
  bool IsParallel() const;
  // The completion of a request that reported ERROR_IO_PENDING: polled on a
  // parallel port, waited for otherwise.  0 or an error code.
  w32::DWORD AwaitRequest(w32::OVERLAPPED* record, w32::DWORD* transferred, ViUInt32 timeoutMs);
  // The bytes the transmit queue still takes, at most count.
  w32::DWORD WriteChunk(ViUInt32 count);
  // ClearCommError's queue counts; its error bits go into lineErrors.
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
