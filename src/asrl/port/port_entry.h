// The record of one open port of the process, shared by every session of the
// process on that port.  The port's device object keeps its state here, so
// that all those sessions see one state.
#ifndef TESSEL_ASRL_PORT_PORT_ENTRY_H
#define TESSEL_ASRL_PORT_PORT_ENTRY_H

#include <atomic>
#include <list>
#include <memory>
#include <mutex>

#include "plugin_abi.h"
#include "port/call_budget.h"
#include "port/direction.h"
#include "port/read_ahead_buffer.h"
#include "visa.h"
#include "w32.h"

class Win32SerialPort;
struct AsyncJob;
struct SessionIoSettings;

// interfaceKind.
constexpr ViUInt32 kInterfaceRs232 = 0;
constexpr ViUInt32 kInterfaceRs485 = 1;
constexpr ViUInt32 kInterfaceParallel = 2;  // a device path containing "LPT"

// Line states rtsState and dtrState hold before they are set through the
// device object.
constexpr ViInt16 kLineNeverSet = -1;

// wireMode before it has been read from the board driver.
constexpr ViUInt16 kWireModeUnknown = 0xFFFF;

// The serial events, in the order of eventEnableCount.
constexpr int kSerialEventCount = 7;

class PortEntry {
 public:
  // Creates the port's device object, whose construction resets the port
  // state fields; constructStatus tells whether that worked.
  explicit PortEntry(ViUInt16 portKey);
  virtual ~PortEntry();
  PortEntry(const PortEntry&) = delete;
  PortEntry& operator=(const PortEntry&) = delete;

  // Opening and closing of the port by its sessions.
  // Opens the device of port n with the default line settings, or with the
  // port's configured ones under VI_LOAD_CONFIG, and raises RTS and DTR (DTR
  // stays low on an RS-485 port).
  ViStatus OpenPort(ViUInt16 port, ViUInt32 accessMode);
  // Drops the control lines, closes and destroys the device, and gives the
  // port's slot in the shared table back.
  ViStatus ClosePort();

  // Session-side transfers (session/).
  // A write of the session's bytes with its END_OUT mode; omitTermChar 1
  // leaves out only the appended termination character.
  ViStatus Write(const SessionIoSettings& settings, const ViByte* buffer, ViUInt32 count,
                 ViUInt32* countLocation, ViUInt16 omitTermChar);
  // The write core, run while the write direction is claimed.
  ViStatus WriteData(const SessionIoSettings& settings, const ViByte* buffer, ViUInt32 count,
                     ViUInt32* countLocation, ViUInt16 omitTermChar);
  // Pushes one block to the device until it is gone, the budget runs out or
  // an abort is requested; *written counts what went.
  ViStatus WriteAll(const ViByte* source, ViUInt32 length, ViUInt32* written,
                    const CallBudget& budget);
  // A read with the session's END and termination-character rules.
  ViStatus Read(const SessionIoSettings& settings, ViByte* buffer, ViUInt32 count,
                ViUInt32* countLocation);
  // The read core, run while the read direction is claimed.
  ViStatus ReadData(const SessionIoSettings& settings, ViByte* buffer, ViUInt32 count,
                    ViUInt32* countLocation);
  // Delivers held bytes up to and including the first that ends the read;
  // 1 when the read is complete.
  ViUInt16 TakeFromReadAhead(ViByte* destination, ViUInt32 count, ViUInt32* delivered,
                             ViUInt16 lastBitMode, ViUInt16 termCharMode, ViUInt8 termChar);

  // Asynchronous jobs (session/).  A pump returns VI_SUCCESS when the job
  // completed (its event raised), VI_ERROR_TMO while it is still running.
  ViStatus PumpReadJob(CoreSessionRecord* coreSession, AsyncJob& job,
                       const SessionIoSettings& settings, ViUInt32 unused);
  ViStatus PumpWriteJob(CoreSessionRecord* coreSession, AsyncJob& job,
                        const SessionIoSettings& settings, ViUInt32 unused);
  // Asks the transfers of both directions to end.
  void AbortIo();
  ViStatus BeginWrite(const ViByte* buffer, ViUInt32 count, ViUInt32* written);
  ViStatus EndWrite(ViUInt32* written, ViUInt32 timeoutMs);

  // Serial events (session/): counted per port, watched by its monitor.
  ViStatus EnableEvent(const SessionIoSettings& settings, CoreSessionRecord* coreSession,
                       ViEventType eventType, ViUInt16 mechanism);
  ViStatus DisableEvent(CoreSessionRecord* coreSession, ViEventType eventType, ViUInt16 mechanism);

  // Session-side attributes and buffers (session/).
  // A port attribute, written in the attribute's own width.
  ViStatus GetAttribute(ViAttr attribute, void* value);
  // A port attribute change, made inside coreSession's access guard.
  ViStatus SetAttribute(CoreSessionRecord* coreSession, ViAttr attribute, ViUInt32 value);
  // The bytes waiting in the device and those a read left behind.
  ViStatus GetAvailableCount(ViUInt32* count);
  // viFlush's mask: discards input, waits for output (within the time-out),
  // discards output.
  ViStatus Flush(ViUInt16 mask, const CallBudget& budget);
  // Waits until the device has sent everything queued, or the budget runs
  // out (VI_ERROR_TMO) or the call is cancelled (VI_ERROR_ABORT).
  ViStatus DrainOutput(const CallBudget& budget);
  // viSetBuf's mask and size for the device's queues.
  ViStatus SetBuffer(ViUInt16 mask, ViUInt32 size, const CallBudget& budget);
  // "*STB?\n" and its reply, under the 488.2 strings protocol.
  ViStatus ReadStatusByte(const SessionIoSettings& settings, ViUInt16* status);
  // Empties every buffer of the port and sends a break; "*CLS\n" too when
  // the configuration asks for it.
  ViStatus Clear(const SessionIoSettings& settings);

  ViUInt16 portNumber = 0;  // n of COMn, 1..256
  char instanceName[256] = {};
  ViUInt16 isOpen = 0;
  ViUInt32 interfaceKind = kInterfaceRs232;
  ViUInt32 isBoardPort = 0;  // found on a recognised serial board
  char hardwareDescription[256] = {};
  ViUInt32 baudRate = 0;
  ViUInt16 parity = 0;                // VI_ASRL_PAR_*
  std::atomic<ViUInt8> dataBits = 0;  // 5..8; read by transfers of other sessions
  ViUInt8 stopBits = 0;               // VI_ASRL_STOP_*
  ViUInt16 flowControl = 0;           // VI_ASRL_FLOW_* bit mask
  ViUInt8 xonChar = 0;
  ViUInt8 xoffChar = 0;
  ViUInt8 replaceChar = 0;  // replaces a byte received with a parity error
  ViInt16 rtsState = 0;     // 1 asserted, 0 unasserted, kLineNeverSet
  ViInt16 dtrState = 0;
  ViInt16 breakState = 0;        // 1 while a break is sent
  ViUInt16 transmitAllowed = 0;  // 0 after SETXOFF, 1 after SETXON
  ViUInt16 discardNull = 0;
  std::atomic<ViUInt32> outputQueueSize = 0;  // read by writes of other sessions
  ViUInt32 inputQueueSize = 0;
  std::atomic<ViUInt16> flushAfterWrite = 0;  // read by transfers of other sessions
  // CE_ bits the device reported while other things were asked, until
  // TakeLineError; both directions update it.
  std::atomic<ViUInt32> lineErrors = 0;
  ViUInt16 wireMode = kWireModeUnknown;  // cached VI_ATTR_ASRL_WIRE_MODE
  // Each held by one transfer at a time; reads and writes run at once.
  Direction reading;
  Direction writing;
  w32::OVERLAPPED readRequest = {};   // manual-reset event; every read
  w32::OVERLAPPED writeRequest = {};  // manual-reset event; every write
  // Enables of break, CTS, DSR, DCD, RI, character, termination character.
  ViUInt16 eventEnableCount[kSerialEventCount] = {};
  ViUInt8 eventChar = 0;  // the device's event character (VI_EVENT_ASRL_TERMCHAR)
  std::atomic<ViUInt16> monitorStop = 0;
  std::atomic<ViUInt16> monitorRunning = 0;
  w32::HANDLE monitorThread = nullptr;
  w32::OVERLAPPED eventRequest = {};  // auto-reset event; the monitor's waits
  // Requests to the board driver have a record of their own, so that one
  // never lands on the record of a write in flight (attribute accesses are
  // not serialised with transfers); controlLock keeps two of them apart.
  w32::OVERLAPPED controlRequest = {};  // manual-reset event
  std::mutex controlLock;
  // The port's settings change and are read under this lock, whichever
  // session asks, so that no change undoes another's.
  std::mutex settingsLock;
  // 1 once the device hung up and a newer entry of the port took this one's
  // place; the sessions still on it keep failing until they close.
  ViUInt16 replaced = 0;
  ViStatus constructStatus = VI_SUCCESS;
  ViUInt16 portKey = 0;                    // portEntries is searched by it
  std::list<CoreSessionRecord*> sessions;  // in order of opening
  // Keeps this process's threads apart on `sessions`, beside
  // resourceSemaphore, whose wait a close may give up on.
  std::mutex sessionsLock;
  std::unique_ptr<Win32SerialPort> device;
  ReadAheadBuffer readAhead;
};

#endif  // TESSEL_ASRL_PORT_PORT_ENTRY_H
