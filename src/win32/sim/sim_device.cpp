#include "sim/sim_device.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "sim/board_codes.h"

namespace w32sim {

using namespace w32;

namespace {

DCB DefaultState() {
  DCB dcb{};
  dcb.DCBlength = sizeof(DCB);
  dcb.BaudRate = 9600;
  dcb.fBinary = 1;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.ByteSize = 8;
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
  return dcb;
}

bool LineOn(DWORD control) {
  return control != 0;
}  // ENABLE, HANDSHAKE and TOGGLE drive it

DWORD ModemBit(Line line) {
  switch (line) {
    case Line::Cts:
      return MS_CTS_ON;
    case Line::Dsr:
      return MS_DSR_ON;
    case Line::Dcd:
      return MS_RLSD_ON;
    case Line::Ri:
      return MS_RING_ON;
  }
  return 0;
}

DWORD ChangeEvent(Line line) {
  switch (line) {
    case Line::Cts:
      return EV_CTS;
    case Line::Dsr:
      return EV_DSR;
    case Line::Dcd:
      return EV_RLSD;
    case Line::Ri:
      return EV_RING;
  }
  return 0;
}

}  // namespace

SimDevice::SimDevice(DeviceOptions options)
    : options_(std::move(options)),
      transmitCapacity_(options_.transmitQueueBytes),
      lastPump_(Clock::now()),
      state_(DefaultState()) {
  observed_.rts = observed_.dtr = true;
}

SimDevice::~SimDevice() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (drain_.joinable()) drain_.join();
}

// --- the plug-in's side ---

DWORD SimDevice::Open() {
  std::lock_guard lock(mutex_);
  if (unplugged_) return ERROR_FILE_NOT_FOUND;
  if (open_) return ERROR_ACCESS_DENIED;
  open_ = true;
  return ERROR_SUCCESS;
}

void SimDevice::Close() {
  std::lock_guard lock(mutex_);
  open_ = false;
}

bool SimDevice::IsOpen() const {
  std::lock_guard lock(mutex_);
  return open_;
}

void SimDevice::SetWake(std::function<void()> wake) {
  std::lock_guard wakeLock(wakeMutex_);
  wake_ = std::move(wake);
}

DWORD SimDevice::Failure(std::string_view call) {
  std::lock_guard lock(mutex_);
  if (unplugged_) return ERROR_ACCESS_DENIED;
  const auto found = failing_.find(call);
  if (found == failing_.end()) return ERROR_SUCCESS;
  const DWORD error = found->second.error;
  if (found->second.times == Times::Once) failing_.erase(found);
  return error;
}

DWORD SimDevice::SetState(const DCB& dcb) {
  std::unique_lock lock(mutex_);
  if (dcb.ByteSize < 5 || dcb.ByteSize > 8 || dcb.Parity > SPACEPARITY ||
      dcb.StopBits > TWOSTOPBITS ||
      std::find(refusedRates_.begin(), refusedRates_.end(), dcb.BaudRate) != refusedRates_.end())
    return ERROR_INVALID_PARAMETER;
  observed_.dcb = dcb;
  state_ = dcb;
  if (const auto reported = reportedRates_.find(dcb.BaudRate); reported != reportedRates_.end())
    state_.BaudRate = reported->second;
  observed_.rts = LineOn(dcb.fRtsControl);
  observed_.dtr = LineOn(dcb.fDtrControl);
  wakePending_ = true;  // flow control may let held bytes go
  Pump(Clock::now());
  WakeOutside(lock);
  return ERROR_SUCCESS;
}

DCB SimDevice::State() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void SimDevice::SetQueueSizes(DWORD receive, DWORD transmit) {
  std::lock_guard lock(mutex_);
  observed_.queueSizes = {receive, transmit};
  if (transmit != 0) transmitCapacity_ = transmit;
}

void SimDevice::SetTimeouts(const COMMTIMEOUTS& timeouts) {
  std::lock_guard lock(mutex_);
  observed_.timeouts = timeouts;
}

DWORD SimDevice::Escape(DWORD function) {
  std::unique_lock lock(mutex_);
  const Clock::time_point now = Clock::now();
  Pump(now);
  switch (function) {
    case SETXOFF:
      xoff_ = true;
      break;
    case SETXON:
      xoff_ = false;
      break;
    case SETRTS:
    case CLRRTS:
      observed_.rts = function == SETRTS;
      break;
    case SETDTR:
    case CLRDTR:
      observed_.dtr = function == SETDTR;
      break;
    case SETBREAK:
      if (!breakStart_) breakStart_ = now;
      break;
    case CLRBREAK:
      if (breakStart_) {
        Pump(now);
        sent_.push_back(
            {*breakStart_,
             {},
             true,
             std::chrono::duration_cast<std::chrono::milliseconds>(now - *breakStart_)});
        breakStart_.reset();
      }
      break;
    default:
      return ERROR_INVALID_PARAMETER;
  }
  observed_.escapes.push_back(function);
  wakePending_ = true;
  Pump(now);
  WakeOutside(lock);
  return ERROR_SUCCESS;
}

void SimDevice::Purge(DWORD flags) {
  std::unique_lock lock(mutex_);
  observed_.purges.push_back(flags);
  if (flags & PURGE_RXCLEAR) received_.clear();
  if (flags & PURGE_TXCLEAR) {
    if (!transmit_.empty()) RaiseLocked(EV_TXEMPTY);
    transmit_.clear();
  }
  WakeOutside(lock);
}

std::size_t SimDevice::Receive(BYTE* buffer, std::size_t size) {
  std::lock_guard lock(mutex_);
  const std::size_t count = std::min(size, received_.size());
  std::copy_n(received_.begin(), count, buffer);
  received_.erase(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(count));
  return count;
}

std::size_t SimDevice::Transmit(const BYTE* buffer, std::size_t size) {
  std::unique_lock lock(mutex_);
  const Clock::time_point now = Clock::now();
  Pump(now);
  const std::size_t room = transmitCapacity_ - std::min(transmitCapacity_, transmit_.size());
  const std::size_t count = std::min(size, room);
  transmit_.insert(transmit_.end(), buffer, buffer + count);
  wakePending_ = wakePending_ || count > 0;  // the drain thread has work
  Pump(now);
  WakeOutside(lock);
  return count;
}

DWORD SimDevice::ReceiveQueued() const {
  std::lock_guard lock(mutex_);
  return static_cast<DWORD>(received_.size());
}

DWORD SimDevice::TransmitQueued() {
  std::unique_lock lock(mutex_);
  Pump(Clock::now());
  const auto count = static_cast<DWORD>(transmit_.size());
  WakeOutside(lock);
  return count;
}

DWORD SimDevice::TakeErrors() {
  std::lock_guard lock(mutex_);
  return std::exchange(errors_, 0);
}

DWORD SimDevice::TakeEvents() {
  std::lock_guard lock(mutex_);
  return std::exchange(events_, 0);
}

DWORD SimDevice::ModemStatus() const {
  std::lock_guard lock(mutex_);
  return modem_;
}

DWORD SimDevice::Control(DWORD code, const void* input, DWORD inputSize, void* output,
                         DWORD outputSize, DWORD* returned) {
  std::lock_guard lock(mutex_);
  observed_.controlCodes.push_back(code);
  *returned = 0;
  return BoardControl(code, input, inputSize, output, outputSize, returned);
}

DWORD SimDevice::BoardControl(DWORD code, const void* input, DWORD inputSize, void* output,
                              DWORD outputSize, DWORD* returned) {
  const BoardRequest* request = FindBoardRequest(code);
  if (!request || request->board != options_.board) return ERROR_INVALID_FUNCTION;
  if (inputSize < request->inputSize || (request->inputSize && !input))
    return ERROR_INVALID_PARAMETER;
  if (outputSize < request->outputSize || (request->outputSize && !output))
    return ERROR_INSUFFICIENT_BUFFER;
  DWORD in = 0;
  if (request->inputSize) std::memcpy(&in, input, sizeof in);
  DWORD out[2] = {};
  if (!ApplyBoardRequest(code, in, board_, out)) return ERROR_INVALID_PARAMETER;
  if (request->outputSize && !answerWithoutData_) {
    std::memcpy(output, out, request->outputSize);
    *returned = request->outputSize;
  }
  return ERROR_SUCCESS;
}

// --- the far end ---

void SimDevice::PeerSend(std::string_view bytes) {
  std::unique_lock lock(mutex_);
  if (unplugged_) return;
  received_.insert(received_.end(), bytes.begin(), bytes.end());
  wakePending_ = !bytes.empty();
  WakeOutside(lock);
}

void SimDevice::PeerBreak() {
  PeerErrors(CE_BREAK);
}

void SimDevice::PeerErrors(DWORD ceBits) {
  std::unique_lock lock(mutex_);
  if (unplugged_) return;
  errors_ |= ceBits;
  if (ceBits & (CE_FRAME | CE_RXPARITY | CE_OVERRUN)) RaiseLocked(EV_ERR);
  if (ceBits & CE_BREAK) RaiseLocked(EV_BREAK);
  WakeOutside(lock);
}

std::vector<Sent> SimDevice::TakeSent() {
  std::unique_lock lock(mutex_);
  Pump(Clock::now());
  sentBytes_ = 0;
  WakeOutside(lock);
  return std::exchange(sent_, {});
}

bool SimDevice::WaitSent(std::size_t bytes, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    Pump(Clock::now());
    if (sentBytes_ >= bytes) break;
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
      Pump(Clock::now());
      break;
    }
  }
  const bool enough = sentBytes_ >= bytes;
  WakeOutside(lock);
  return enough;
}

void SimDevice::SetLine(Line line, bool asserted) {
  std::unique_lock lock(mutex_);
  const DWORD bit = ModemBit(line);
  if (((modem_ & bit) != 0) == asserted) return;
  modem_ ^= bit;
  RaiseLocked(ChangeEvent(line));  // CTS or DSR may also let held bytes go
  Pump(Clock::now());
  WakeOutside(lock);
}

void SimDevice::SetTransmitRate(double bytesPerMs) {
  std::unique_lock lock(mutex_);
  Pump(Clock::now());
  rate_ = std::max(bytesPerMs, 0.0);
  credit_ = 0;
  if (rate_ > 0 && !drain_.joinable()) drain_ = std::thread([this] { DrainLoop(); });
  wakePending_ = true;
  Pump(Clock::now());
  WakeOutside(lock);
}

void SimDevice::RefuseBaudRate(DWORD baudRate) {
  std::lock_guard lock(mutex_);
  refusedRates_.push_back(baudRate);
}

void SimDevice::ReportBaudRate(DWORD requested, DWORD reported) {
  std::lock_guard lock(mutex_);
  reportedRates_[requested] = reported;
}

void SimDevice::FailCall(std::string_view call, DWORD error, Times times) {
  std::lock_guard lock(mutex_);
  failing_.insert_or_assign(std::string(call), Failing{error, times});
}

void SimDevice::ClearFailures() {
  std::lock_guard lock(mutex_);
  failing_.clear();
}

void SimDevice::Unplug() {
  std::unique_lock lock(mutex_);
  unplugged_ = true;
  wakePending_ = true;
  WakeOutside(lock);
}

bool SimDevice::Unplugged() const {
  std::lock_guard lock(mutex_);
  return unplugged_;
}

SimDevice::Observed SimDevice::Observations() const {
  std::lock_guard lock(mutex_);
  return observed_;
}

BoardState SimDevice::Board() const {
  std::lock_guard lock(mutex_);
  return board_;
}

void SimDevice::SetDetected(DWORD detectedRole, DWORD connected) {
  std::lock_guard lock(mutex_);
  board_.detectedRole = detectedRole;
  board_.connected = connected;
}

void SimDevice::SetAnswerWithoutData(bool silent) {
  std::lock_guard lock(mutex_);
  answerWithoutData_ = silent;
}

// --- inside ---

void SimDevice::RaiseLocked(DWORD events) {
  events_ |= events;
  wakePending_ = true;
}

void SimDevice::WakeOutside(std::unique_lock<std::mutex>& lock) {
  if (!std::exchange(wakePending_, false)) return;
  changed_.notify_all();  // the drain thread and WaitSent look again
  lock.unlock();
  {
    std::lock_guard wakeLock(wakeMutex_);
    if (wake_) wake_();
  }
  lock.lock();
}

bool SimDevice::TransmitHeld() const {
  return unplugged_ || xoff_ || breakStart_ || (state_.fOutxCtsFlow && !(modem_ & MS_CTS_ON)) ||
         (state_.fOutxDsrFlow && !(modem_ & MS_DSR_ON));
}

// Moves what the line has carried since the last pump out of the transmit
// queue.  A held line earns no credit, so a throttled line never bursts
// after a hold.
void SimDevice::Pump(Clock::time_point now) {
  const double elapsedMs = std::chrono::duration<double, std::milli>(now - lastPump_).count();
  lastPump_ = now;
  if (transmit_.empty() || TransmitHeld()) {
    credit_ = 0;
    return;
  }
  std::size_t count = transmit_.size();
  if (rate_ > 0) {
    credit_ = std::min(credit_ + elapsedMs * rate_, static_cast<double>(transmit_.size()));
    count = static_cast<std::size_t>(std::floor(credit_));
    credit_ -= static_cast<double>(count);
  }
  if (count == 0) return;
  std::string bytes(transmit_.begin(), transmit_.begin() + static_cast<std::ptrdiff_t>(count));
  transmit_.erase(transmit_.begin(), transmit_.begin() + static_cast<std::ptrdiff_t>(count));
  wakePending_ = true;  // room in the queue
  if (transmit_.empty()) RaiseLocked(EV_TXEMPTY);
  Deliver(std::move(bytes), now);
}

void SimDevice::Deliver(std::string bytes, Clock::time_point now) {
  if (options_.respond) {
    const std::string answer = options_.respond(bytes);
    received_.insert(received_.end(), answer.begin(), answer.end());
    return;
  }
  sentBytes_ += bytes.size();
  sent_.push_back({now, std::move(bytes), false, {}});
}

// Runs only for a throttled device: sleeps until the next byte can leave the
// queue, then lets it go and wakes the device object.
void SimDevice::DrainLoop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    Pump(Clock::now());
    const bool waiting = !transmit_.empty() && !TransmitHeld() && rate_ > 0;
    const double nextMs = waiting ? (1.0 - credit_) / rate_ : 0;
    WakeOutside(lock);
    if (stopping_) break;
    if (waiting) {
      changed_.wait_for(
          lock, std::chrono::duration<double, std::milli>(nextMs) + std::chrono::microseconds(50));
    } else {
      changed_.wait(lock);
    }
  }
}

}  // namespace w32sim
