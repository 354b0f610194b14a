// What a session does on its port: the transfers, the steps of its
// asynchronous jobs, the port's attributes and buffers, the 488.2 requests.
// They work on the port's components, which every session of the port
// shares; the session brings its own settings for the call.
#ifndef TESSEL_ASRL_SESSION_PORT_OPERATIONS_H
#define TESSEL_ASRL_SESSION_PORT_OPERATIONS_H

#include "port/call_budget.h"
#include "session/session_io_settings.h"
#include "visa.h"

class PortEntry;
struct AsyncJob;

namespace session {

// Transfers.
// A write of the session's bytes with its END_OUT mode; omitTermChar 1
// leaves out only the appended termination character.
ViStatus Write(PortEntry& port, const SessionIoSettings& settings, const ViByte* buffer,
               ViUInt32 count, ViUInt32* countLocation, ViUInt16 omitTermChar);
// The write core, run while the write direction is claimed.
ViStatus WriteData(PortEntry& port, const SessionIoSettings& settings, const ViByte* buffer,
                   ViUInt32 count, ViUInt32* countLocation, ViUInt16 omitTermChar);
// Pushes one block to the device until it is gone, the budget runs out or
// an abort is requested; *written counts what went.
ViStatus WriteAll(PortEntry& port, const ViByte* source, ViUInt32 length, ViUInt32* written,
                  const CallBudget& budget);
// A read with the session's END and termination-character rules.
ViStatus Read(PortEntry& port, const SessionIoSettings& settings, ViByte* buffer, ViUInt32 count,
              ViUInt32* countLocation);
// The read core, run while the read direction is claimed.
ViStatus ReadData(PortEntry& port, const SessionIoSettings& settings, ViByte* buffer,
                  ViUInt32 count, ViUInt32* countLocation);
// Delivers held bytes up to and including the first that ends the read;
// 1 when the read is complete.
ViUInt16 TakeFromReadAhead(PortEntry& port, ViByte* destination, ViUInt32 count,
                           ViUInt32* delivered, ViUInt16 lastBitMode, ViUInt16 termCharMode,
                           ViUInt8 termChar);

// Asynchronous jobs.  A pump returns VI_SUCCESS when the job
// completed (its event raised), VI_ERROR_TMO while it is still running.
ViStatus PumpReadJob(PortEntry& port, CoreSessionRecord* coreSession, AsyncJob& job,
                     const SessionIoSettings& settings, ViUInt32 unused);
ViStatus PumpWriteJob(PortEntry& port, CoreSessionRecord* coreSession, AsyncJob& job,
                      const SessionIoSettings& settings, ViUInt32 unused);
// Asks the transfers of both directions to end.
void AbortIo(PortEntry& port);
ViStatus BeginWrite(PortEntry& port, const ViByte* buffer, ViUInt32 count, ViUInt32* written);
ViStatus EndWrite(PortEntry& port, ViUInt32* written, ViUInt32 timeoutMs);

// Attributes and buffers.
// A port attribute, written in the attribute's own width.
ViStatus GetAttribute(PortEntry& port, ViAttr attribute, void* value);
// A port attribute change; the core checked the session's access.
ViStatus SetAttribute(PortEntry& port, ViAttr attribute, ViUInt32 value);
// The bytes waiting in the device and those a read left behind.
ViStatus GetAvailableCount(PortEntry& port, ViUInt32* count);
// viFlush's mask: discards input, waits for output (within the time-out),
// discards output.
ViStatus Flush(PortEntry& port, ViUInt16 mask, const CallBudget& budget);
// Waits until the device has sent everything queued, or the budget runs
// out (VI_ERROR_TMO) or the call is cancelled (VI_ERROR_ABORT).
ViStatus DrainOutput(PortEntry& port, const CallBudget& budget);
// viSetBuf's mask and size for the device's queues.
ViStatus SetBuffer(PortEntry& port, ViUInt16 mask, ViUInt32 size, const CallBudget& budget);
// The device's queue sizes, rounded; 0xFFFFFFFF leaves a size unchanged.
ViStatus SetQueueSizes(PortEntry& port, ViUInt32 inputSize, ViUInt32 outputSize);
// "*STB?\n" and its reply, under the 488.2 strings protocol.
ViStatus ReadStatusByte(PortEntry& port, const SessionIoSettings& settings, ViUInt16* status);
// Empties every buffer of the port and sends a break; "*CLS\n" too when
// the configuration asks for it.
ViStatus Clear(PortEntry& port, const SessionIoSettings& settings);
// Sends "*TRG\n"; refused unless the session uses the strings protocol.
ViStatus AssertTrigger(PortEntry& port, const SessionIoSettings& settings);

}  // namespace session

#endif  // TESSEL_ASRL_SESSION_PORT_OPERATIONS_H
