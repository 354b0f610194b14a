// viRead's work on the port: bytes come from the read-ahead buffer first,
// then from the device, until the read ends by END, the termination
// character, the count, the time-out, an abort request or a line error.
// Bytes read from the device past the byte that ended a read stay in the
// read-ahead buffer for the next read of the port.
#include <algorithm>

#include "frame/vcore.h"
#include "port/port_entry.h"
#include "port/serial_port.h"
#include "session/direction_claim.h"
#include "session/port_operations.h"
#include "session/port_pause.h"
#include "session/session_io_settings.h"
#include "session/transfer.h"

namespace {

// How one read recognises its end, from the session's settings and the
// port's character size at its start.
struct ReadModes {
  ReadModes(const SessionIoSettings& settings, ViUInt8 dataBits)
      : endRecognition(settings.suppressEndEnabled == 0 && settings.endIn != VI_ASRL_END_NONE),
        lastBit(endRecognition && settings.endIn == VI_ASRL_END_LAST_BIT),
        endOnTermChar(endRecognition && settings.endIn == VI_ASRL_END_TERMCHAR),
        termCharMode(settings.termCharEnabled != 0 || settings.endIn == VI_ASRL_END_TERMCHAR),
        endBit(EndBitOf(dataBits)),
        dataMask(DataMaskOf(dataBits)),
        termChar(settings.termChar) {}

  bool Buffered() const { return endRecognition || termCharMode; }
  bool Matches(ViByte b) const { return (b & dataMask) == (termChar & dataMask); }

  bool endRecognition;
  bool lastBit;
  bool endOnTermChar;
  bool termCharMode;
  ViByte endBit;
  ViByte dataMask;
  ViUInt8 termChar;
};

// One read in progress.  Every step either completes the read (the caller's
// bytes are all there, or the last one ended it) or ends it early with a
// status; a line error seen on the way outranks both.
class ReadRun {
 public:
  ReadRun(PortEntry& port, const SessionIoSettings& settings, ViByte* buffer, ViUInt32 count)
      : port_(port),
        modes_(settings, port.Line().DataBits()),
        budget_(settings.budget),
        buffer_(buffer),
        count_(count) {}

  ViStatus Execute(ViUInt32* countLocation) {
    if (count_ == 0) return EarlyEnd(countLocation, VI_SUCCESS);
    if (!buffer_) return EarlyEnd(countLocation, VI_ERROR_INV_PARAMETER);
    ViStatus ended = VI_SUCCESS;
    if (Transfer(&ended)) return Finish(countLocation);
    return EarlyEnd(countLocation, ended);
  }

 private:
  // True once the read is complete; false with *ended when it ends early.
  bool Transfer(ViStatus* ended) {
    if (TakeHeld()) return true;
    // A reply is seldom there the moment its read begins (the query has just
    // gone out): waiting for input first spares the look that finds nothing.
    // A device that cannot signal input is looked at first, as it would be
    // paused for a whole millisecond.
    if (!Parallel()) {
      const PauseTicket ticket = TakePauseTicket(port_);
      if (ticket.valid && !budget_.Cancelled() && !port_.Reading().AbortRequested())
        PauseOnPort(port_, w32::COMM_ACTIVITY_INPUT, budget_.Remaining(), ticket);
    }
    for (;;) {
      ViUInt32 moved = 0;
      if (Pass(&moved, ended)) return true;
      if (*ended < VI_SUCCESS) return false;
      if (!Continue(moved, ended)) return false;
    }
  }

  bool TakeHeld() {
    ViUInt32 delivered = 0;
    const ViUInt16 complete =
        session::TakeFromReadAhead(port_, buffer_ + total_, count_ - total_, &delivered,
                                   modes_.lastBit, modes_.termCharMode, modes_.termChar);
    total_ += delivered;
    return complete != 0;
  }

  // One look at the device.  A device that fails ends the read with its
  // error: a device that is gone would otherwise keep an unlimited read
  // waiting for ever.
  bool Pass(ViUInt32* moved, ViStatus* ended) {
    ViStatus status = VI_SUCCESS;
    bool complete = modes_.Buffered() ? BufferedPass(moved, &status) : DirectPass(moved, &status);
    if (!complete && status < VI_SUCCESS) *ended = status;
    return complete;
  }

  bool DirectPass(ViUInt32* moved, ViStatus* status) {
    *status = port_.Device()->Read(buffer_ + total_, count_ - total_, moved, budget_.Remaining());
    total_ += *moved;
    return total_ == count_;
  }

  bool BufferedPass(ViUInt32* moved, ViStatus* status) {
    ReadAheadBuffer& held = port_.ReadAhead();
    if (held.Reserve(kReadAheadSize) < VI_SUCCESS) {
      *status = VI_ERROR_ALLOC;
      return false;
    }
    // No more than this read still needs.  A serial device's read returns at
    // once with what it holds; a parallel port's waits for all it is asked
    // for, so it is asked for no more than it holds.
    const ViUInt32 room = held.FreeCount();
    const ViUInt32 wanted = std::min(count_ - total_, room);
    const ViUInt32 length =
        Parallel() ? std::max<ViUInt32>(1, std::min(wanted, Waiting())) : wanted;
    *status = port_.Device()->Read(held.FreeSpace(), length, moved, budget_.Remaining());
    if (*moved == 0) return false;
    held.Commit(*moved);
    return TakeHeld();
  }

  // After a pass that did not complete the read: false with *ended when the
  // read ends, true to make the next pass.
  bool Continue(ViUInt32 moved, ViStatus* ended) {
    if (budget_.Cancelled()) {
      *ended = VI_ERROR_ABORT;
      return false;
    }
    if (port_.Reading().AbortRequested() && (Parallel() || Waiting() == 0)) {
      *ended = VI_ERROR_ABORT;
      return false;
    }
    if (moved > 0) return true;
    if (budget_.Expired()) {
      if (Parallel() || Waiting() == 0) {
        *ended = VI_ERROR_TMO;
        return false;
      }
      return true;
    }
    if (lineStatus_ == VI_SUCCESS) lineStatus_ = port_.Device()->TakeLineError();
    // Once a line error is held it is not asked for again, so the device
    // keeps reporting later ones as activity: pause for the plain 1 ms then.
    if (lineStatus_ < VI_SUCCESS) {
      vcoreSleep(1);
    } else {
      PauseOnPort(port_, w32::COMM_ACTIVITY_INPUT, budget_.Remaining(),
                  [this] { return !budget_.Cancelled() && !port_.Reading().AbortRequested(); });
    }
    return true;
  }

  ViStatus Finish(ViUInt32* countLocation) {
    StoreCount(countLocation, total_);
    if (const ViStatus line = LineError(); line < VI_SUCCESS) return line;
    const ViByte last = buffer_[total_ - 1];
    if (modes_.lastBit && (last & modes_.endBit) != 0) return VI_SUCCESS;
    if (modes_.endOnTermChar && modes_.Matches(last)) return VI_SUCCESS;
    if (modes_.termCharMode && modes_.Matches(last)) return VI_SUCCESS_TERM_CHAR;
    return VI_SUCCESS_MAX_CNT;
  }

  ViStatus EarlyEnd(ViUInt32* countLocation, ViStatus status) {
    StoreCount(countLocation, total_);
    if (const ViStatus line = LineError(); line < VI_SUCCESS) return line;
    return status < VI_SUCCESS ? status : VI_SUCCESS_MAX_CNT;
  }

  // The line error held since a pass, else the one the device reports now.
  ViStatus LineError() {
    return lineStatus_ < VI_SUCCESS ? lineStatus_ : port_.Device()->TakeLineError();
  }

  bool Parallel() const { return port_.Identity().Parallel(); }

  // Bytes waiting in the device; none when it cannot tell.
  ViUInt32 Waiting() const {
    ViUInt32 waiting = 0;
    if (port_.Device()->GetInputCount(&waiting) < VI_SUCCESS) return 0;
    return waiting;
  }

  PortEntry& port_;
  const ReadModes modes_;
  const CallBudget& budget_;
  ViByte* const buffer_;
  const ViUInt32 count_;
  ViUInt32 total_ = 0;
  ViStatus lineStatus_ = VI_SUCCESS;
};

}  // namespace

ViStatus session::Read(PortEntry& port, const SessionIoSettings& settings, ViByte* buffer,
                       ViUInt32 count, ViUInt32* countLocation) {
  DirectionClaim claim(port.Reading(), settings.budget);
  if (!claim.Held()) return claim.Status();
  return session::ReadData(port, settings, buffer, count, countLocation);
}

ViStatus session::ReadData(PortEntry& port, const SessionIoSettings& settings, ViByte* buffer,
                           ViUInt32 count, ViUInt32* countLocation) {
  return ReadRun(port, settings, buffer, count).Execute(countLocation);
}

ViUInt16 session::TakeFromReadAhead(PortEntry& port, ViByte* destination, ViUInt32 count,
                                    ViUInt32* delivered, ViUInt16 lastBitMode,
                                    ViUInt16 termCharMode, ViUInt8 termChar) {
  port.ReadAhead().SettleEmptying();
  *delivered = 0;
  if (port.ReadAhead().HeldCount() == 0) return 0;
  if (count == 0) return 1;
  ViUInt32 end = 0;
  bool found = lastBitMode != 0 &&
               port.ReadAhead().FindLastBit(EndBitOf(port.Line().DataBits()), count, &end) != 0;
  ViUInt32 match = 0;
  if (termCharMode != 0 &&
      port.ReadAhead().FindTermChar(DataMaskOf(port.Line().DataBits()), termChar, count, &match) !=
          0 &&
      (!found || match < end)) {
    end = match;
    found = true;
  }
  const ViUInt32 k = found ? end + 1 : std::min<ViUInt32>(count, port.ReadAhead().HeldCount());
  port.ReadAhead().Consume(destination, k);
  *delivered = k;
  return (found || k == count) ? 1 : 0;
}
