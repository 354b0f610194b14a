// viWrite's work on the port: the caller's bytes go to the device in as many
// short device writes as it takes, then the session's END_OUT mode adds the
// termination character or a break.
#include <algorithm>
#include <array>

#include "port/port_entry.h"
#include "port/serial_port.h"
#include "session/direction_claim.h"
#include "session/port_operations.h"
#include "session/port_pause.h"
#include "session/session_io_settings.h"
#include "session/transfer.h"

namespace {

// Last-bit mode stages this much of the caller's data at a time, on the stack.
constexpr ViUInt32 kStagingSize = 4096;

bool LastBitMode(const SessionIoSettings& settings) {
  return settings.endOut == VI_ASRL_END_LAST_BIT;
}

bool Sends(const SessionIoSettings& settings, ViUInt16 endOut) {
  return settings.sendEndEnabled != 0 && settings.endOut == endOut;
}

// The next block of the caller's data in last-bit mode: every byte with the
// END bit cleared, except the very last byte of the write when END is sent.
ViUInt32 StageBlock(const SessionIoSettings& settings, ViByte endBit, const ViByte* source,
                    ViUInt32 remaining, std::array<ViByte, kStagingSize>& staging) {
  const ViUInt32 n = std::min(remaining, kStagingSize);
  const auto cleared = static_cast<ViByte>(~endBit);
  std::transform(source, source + n, staging.begin(), [&](ViByte b) { return b & cleared; });
  if (settings.sendEndEnabled != 0 && n == remaining) staging[n - 1] |= endBit;
  return n;
}

// Last-bit mode: the caller's data in staged blocks, each written whole
// before the next is staged.
ViStatus WriteStagedBlocks(PortEntry& port, const SessionIoSettings& settings, const ViByte* buffer,
                           ViUInt32 count, ViUInt32* total, const CallBudget& budget) {
  const ViByte endBit = EndBitOf(port.Line().DataBits());
  std::array<ViByte, kStagingSize> staging;
  for (;;) {
    const ViUInt32 length = StageBlock(settings, endBit, buffer + *total, count - *total, staging);
    ViUInt32 written = 0;
    const ViStatus status = session::WriteAll(port, staging.data(), length, &written, budget);
    *total += written;
    if (status < VI_SUCCESS || *total >= count) return status;
    if (port.Writing().AbortRequested() || budget.Cancelled()) return VI_ERROR_ABORT;
    if (budget.Expired()) return VI_ERROR_TMO;
  }
}

// The data phase: until every byte is written, the budget runs out, the
// device fails or an abort is requested.  *total counts the bytes written.
ViStatus WriteBlocks(PortEntry& port, const SessionIoSettings& settings, const ViByte* buffer,
                     ViUInt32 count, ViUInt32* total) {
  const CallBudget& budget = settings.budget;
  if (!buffer) return VI_ERROR_INV_PARAMETER;
  if (port.Writing().AbortRequested() || budget.Cancelled()) return VI_ERROR_ABORT;
  if (budget.Expired()) return VI_ERROR_TMO;
  if (LastBitMode(settings)) return WriteStagedBlocks(port, settings, buffer, count, total, budget);
  return session::WriteAll(port, buffer, count, total, budget);
}

}  // namespace

ViStatus session::Write(PortEntry& port, const SessionIoSettings& settings, const ViByte* buffer,
                        ViUInt32 count, ViUInt32* countLocation, ViUInt16 omitTermChar) {
  DirectionClaim claim(port.Writing(), settings.budget);
  if (!claim.Held()) return claim.Status();
  return session::WriteData(port, settings, buffer, count, countLocation, omitTermChar);
}

ViStatus session::WriteData(PortEntry& port, const SessionIoSettings& settings,
                            const ViByte* buffer, ViUInt32 count, ViUInt32* countLocation,
                            ViUInt16 omitTermChar) {
  const CallBudget& budget = settings.budget;
  ViUInt32 total = 0;
  ViStatus status = VI_SUCCESS;
  if (count > 0) status = WriteBlocks(port, settings, buffer, count, &total);
  StoreCount(countLocation, total);
  if (status < VI_SUCCESS) return status;

  if (Sends(settings, VI_ASRL_END_TERMCHAR) && omitTermChar == 0) {
    ViUInt32 written = 0;
    const ViStatus sent = session::WriteAll(port, &settings.termChar, 1, &written, budget);
    if (sent < VI_SUCCESS) return sent;
    if (written != 1) return VI_ERROR_IO;
  }
  if (port.Line().FlushAfterWrite()) {
    const ViStatus flushed = session::DrainOutput(port, budget);
    if (flushed < VI_SUCCESS) return flushed;
  }
  if (Sends(settings, VI_ASRL_END_BREAK)) {
    const ViStatus broke = port.Line().SendBreak(*port.Device(), settings.breakLength);
    if (broke < VI_SUCCESS) return broke;
  }
  return status;
}

ViStatus session::WriteAll(PortEntry& port, const ViByte* source, ViUInt32 length,
                           ViUInt32* written, const CallBudget& budget) {
  ViUInt32 total = 0;
  ViStatus status = VI_SUCCESS;
  for (;;) {
    ViUInt32 n = 0;
    status = port.Device()->Write(source, length, &n, budget.Remaining());
    length -= n;
    total += n;
    source += n;
    if (status < VI_SUCCESS || length == 0) break;
    if (port.Writing().AbortRequested() || budget.Cancelled()) {
      status = VI_ERROR_ABORT;
      break;
    }
    if (budget.Expired()) {
      status = VI_ERROR_TMO;
      break;
    }
    if (n == 0) {
      PauseOnPort(port, w32::COMM_ACTIVITY_OUTPUT, budget.Remaining(),
                  [&] { return !port.Writing().AbortRequested() && !budget.Cancelled(); });
    }
  }
  *written = total;
  return status;
}
