// viFlush and viSetBuf on a port.  Both act on what a session shares with
// the other sessions of its port: the read-ahead buffer, the device's queues
// and the port's flushAfterWrite switch.
#include "frame/plugin_state.h"
#include "platform/port_platform.h"
#include "port/port_entry.h"
#include "port/serial_port.h"
#include "session/port_operations.h"
#include "session/port_pause.h"
#include "session/session_io_settings.h"
#include "session/transfer.h"

namespace {

constexpr ViUInt16 kDiscardInput = VI_READ_BUF_DISCARD | VI_IO_IN_BUF | VI_IO_IN_BUF_DISCARD;
constexpr ViUInt16 kWaitForOutput = VI_WRITE_BUF | VI_IO_OUT_BUF;
constexpr ViUInt16 kDiscardOutput = VI_WRITE_BUF_DISCARD | VI_IO_OUT_BUF_DISCARD;
constexpr ViUInt16 kDeviceBuffers = VI_IO_IN_BUF | VI_IO_OUT_BUF;
constexpr ViUInt32 kSizeUnchanged = 0xFFFFFFFF;

}  // namespace

// Input, then waiting for output, then discarding output; the first failure
// ends the flush with what was done so far in effect.
ViStatus session::Flush(PortEntry& port, ViUInt16 mask, const CallBudget& budget) {
  if (mask & kDiscardInput) {
    port.ReadAhead().Empty();
    const ViStatus status = port.Device()->DiscardInput();
    if (status < VI_SUCCESS) return status;
  }
  if (mask & kWaitForOutput) {
    const ViStatus status = session::DrainOutput(port, budget);
    if (status < VI_SUCCESS) return status;
  }
  if (mask & kDiscardOutput) {
    const ViStatus status = port.Device()->DiscardOutput();
    if (status < VI_SUCCESS) return status;
  }
  return VI_SUCCESS;
}

// A transmit queue of size 0 means the application wants every write to
// end only once the device has sent it.  A flush or a queue size the device
// refuses is reported, and the sizes and flushAfterWrite then stay as they
// were.  The sizes are settings of the port like its line format, which
// programming the device sends along (the flush before, which may wait for
// the output, holds no lock of the settings).
ViStatus session::SetBuffer(PortEntry& port, ViUInt16 mask, ViUInt32 size,
                            const CallBudget& budget) {
  if (!(mask & kDeviceBuffers)) return VI_SUCCESS;
  if (static_cast<ViInt32>(size) < 0) return VI_ERROR_INV_SIZE;
  const ViStatus flushed = session::Flush(port, mask & kDeviceBuffers, budget);
  if (flushed < VI_SUCCESS) return flushed;
  const ViStatus sized = session::SetQueueSizes(port, (mask & VI_IO_IN_BUF) ? size : kSizeUnchanged,
                                                (mask & VI_IO_OUT_BUF) ? size : kSizeUnchanged);
  if (sized < VI_SUCCESS) return sized;
  if (mask & VI_IO_OUT_BUF) port.Line().SetFlushAfterWrite(size == 0);
  return VI_SUCCESS;
}

// A size the platform refuses is a wrong parameter; one the device refuses
// leaves the queues as they were.
ViStatus session::SetQueueSizes(PortEntry& port, ViUInt32 inputSize, ViUInt32 outputSize) {
  if (port.Device()->IsPortUsable() < VI_SUCCESS) return VI_ERROR_SYSTEM_ERROR;
  if ((inputSize != kSizeUnchanged &&
       portPlatform->ValidateInputQueueSize(inputSize) < VI_SUCCESS) ||
      (outputSize != kSizeUnchanged &&
       portPlatform->ValidateOutputQueueSize(outputSize) < VI_SUCCESS)) {
    return VI_ERROR_INV_PARAMETER;
  }
  const ViStatus status =
      port.Line().Change(*port.Device(), LineSettings::Apply::Always, [&](LineValues& next) {
        if (inputSize != kSizeUnchanged) next.inputQueueSize = RoundQueueSize(inputSize);
        if (outputSize != kSizeUnchanged) next.outputQueueSize = RoundQueueSize(outputSize);
        return VI_SUCCESS;
      });
  return status < VI_SUCCESS ? VI_ERROR_ALLOC : VI_SUCCESS;
}

// A transmitter held by flow control (XOFF received, CTS low) keeps the queue
// from draining for ever, so the wait looks at the queue and ends at the
// deadline; the device's own drain runs once nothing is queued, and then
// only waits for the last character to leave.
ViStatus session::DrainOutput(PortEntry& port, const CallBudget& budget) {
  for (;;) {
    ViUInt32 queued = 0;
    const ViStatus counted = port.Device()->GetOutputCount(&queued);
    if (counted < VI_SUCCESS) return counted;
    if (queued == 0) return port.Device()->FlushOutput();
    if (budget.Cancelled()) return VI_ERROR_ABORT;
    if (budget.Expired()) return VI_ERROR_TMO;
    PauseOnPort(port, w32::COMM_ACTIVITY_OUTPUT, budget.Remaining(),
                [&] { return !budget.Cancelled(); });
  }
}
