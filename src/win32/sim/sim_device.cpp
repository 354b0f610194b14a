#include "sim/sim_device.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "short_lock.h"
#include "sim/board_codes.h"

namespace w32::sim {

using w32sim::Line;
using w32sim::Sent;

namespace {

// Longest pause DrainTime asks for, so a device object waiting for the
// transmit queue to empty sees a rate change or a released hold soon.
constexpr DWORD DrainLookAgainMaxMs = 10;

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

// The lines the device counts changes of, in the order of LineCounts.
struct CountedLine {
  DWORD line;   // MS_ bit
  DWORD event;  // EV_ bit
};
constexpr std::array<CountedLine, 4> CountedLines = {
    {{MS_CTS_ON, EV_CTS}, {MS_DSR_ON, EV_DSR}, {MS_RLSD_ON, EV_RLSD}, {MS_RING_ON, EV_RING}}};

}  // namespace

SimDevice::SimDevice(w32sim::DeviceOptions options)
    : options_(std::move(options)), lastPump_(Clock::now()), state_(posix::DefaultDcb()) {
  tessel::SpinBeforeSleeping(mutex_);
  tessel::SpinBeforeSleeping(wakeMutex_);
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

DWORD SimDevice::Open(bool exclusive, posix::DeviceEvents& events) {
  std::lock_guard lock(mutex_);
  if (unplugged_) return ERROR_FILE_NOT_FOUND;
  if (opens_ > 0 && (exclusive || exclusive_)) return ERROR_ACCESS_DENIED;
  ++opens_;
  exclusive_ = exclusive;
  std::lock_guard wakeLock(wakeMutex_);
  wakers_.push_back(&events);
  return ERROR_SUCCESS;
}

void SimDevice::Close(posix::DeviceEvents& events) {
  {
    std::lock_guard lock(mutex_);
    --opens_;
    exclusive_ = false;
  }
  std::lock_guard wakeLock(wakeMutex_);
  std::erase(wakers_, &events);
}

bool SimDevice::IsOpen() const {
  std::lock_guard lock(mutex_);
  return opens_ > 0;
}

DWORD SimDevice::Failure(std::string_view call) {
  return Unplugged() ? ERROR_ACCESS_DENIED : InjectedFailure(call);
}

DWORD SimDevice::InjectedFailure(std::string_view call) {
  std::lock_guard lock(mutex_);
  const auto found = failing_.find(call);
  if (found == failing_.end()) return ERROR_SUCCESS;
  const DWORD error = found->second.error;
  if (found->second.times == w32sim::Times::Once) failing_.erase(found);
  return error;
}

DWORD SimDevice::EnterCall(std::string_view call) {
  {
    std::lock_guard lock(mutex_);
    const auto counted = calls_.try_emplace(std::string(call), 0).first;
    ++counted->second;
  }
  return InjectedFailure(call);
}

DWORD SimDevice::Apply(const DCB& dcb) {
  std::unique_lock lock(mutex_);
  if (std::find(refusedRates_.begin(), refusedRates_.end(), dcb.BaudRate) != refusedRates_.end())
    return ERROR_INVALID_PARAMETER;
  observed_.dcb = dcb;
  state_ = dcb;
  if (const auto reported = reportedRates_.find(dcb.BaudRate); reported != reportedRates_.end())
    state_.BaudRate = reported->second;
  // ENABLE, HANDSHAKE and TOGGLE all leave the line driven while idle.
  observed_.rts = dcb.fRtsControl != RTS_CONTROL_DISABLE;
  observed_.dtr = dcb.fDtrControl != DTR_CONTROL_DISABLE;
  wakePending_ = true;  // a change of flow control may let held bytes go
  Pump(Clock::now());
  WakeOutside(lock);
  return ERROR_SUCCESS;
}

void SimDevice::SetQueueSizes(DWORD input, DWORD output) {
  std::lock_guard lock(mutex_);
  observed_.queues = w32sim::CommQueues{input, output};
}

void SimDevice::SetTimeouts(const COMMTIMEOUTS& timeouts) {
  std::lock_guard lock(mutex_);
  observed_.timeouts = timeouts;
}

void SimDevice::ReadBack(DCB& dcb) const {
  std::lock_guard lock(mutex_);
  dcb.BaudRate = state_.BaudRate;
  dcb.ByteSize = state_.ByteSize;
  dcb.Parity = state_.Parity;
  dcb.StopBits = state_.StopBits;
  dcb.fOutxCtsFlow = state_.fOutxCtsFlow;
  dcb.fOutxDsrFlow = state_.fOutxDsrFlow;
  dcb.fRtsControl = state_.fRtsControl;
  dcb.fDtrControl = state_.fDtrControl;
  dcb.fOutX = state_.fOutX;
  dcb.fInX = state_.fInX;
  dcb.XonChar = state_.XonChar;
  dcb.XoffChar = state_.XoffChar;
}

void SimDevice::Escape(DWORD function) {
  std::unique_lock lock(mutex_);
  const Clock::time_point now = Clock::now();
  Pump(now);  // what the line carried before this moment
  observed_.escapes.push_back(function);
  switch (function) {
    case SETXOFF:
    case SETXON:
      xoff_ = function == SETXOFF;
      break;
    case SETRTS:
    case CLRRTS:
      observed_.rts = function == SETRTS;
      if (options_.loopsControlLines) LoopBack(MS_CTS_ON, observed_.rts);
      break;
    case SETDTR:
    case CLRDTR:
      observed_.dtr = function == SETDTR;
      if (options_.loopsControlLines) LoopBack(MS_DSR_ON, observed_.dtr);
      break;
    case SETBREAK:
      if (!breakStart_) breakStart_ = now;
      break;
    case CLRBREAK:
      if (breakStart_) {
        sent_.push_back(
            {*breakStart_,
             {},
             true,
             std::chrono::duration_cast<std::chrono::milliseconds>(now - *breakStart_)});
        breakStart_.reset();
      }
      break;
  }
  wakePending_ = true;
  Pump(now);
  WakeOutside(lock);
}

void SimDevice::Purge(bool received, bool unsent) {
  std::unique_lock lock(mutex_);
  observed_.purges.push_back((received ? PURGE_RXCLEAR : 0) | (unsent ? PURGE_TXCLEAR : 0));
  if (received) received_.clear();
  if (unsent) transmit_.clear();
  wakePending_ = true;
  WakeOutside(lock);
}

std::size_t SimDevice::Receive(posix::RxChar* chars, std::size_t capacity) {
  std::lock_guard lock(mutex_);
  const std::size_t count = std::min(capacity, received_.size());
  std::copy_n(received_.begin(), count, chars);
  received_.erase(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(count));
  return count;
}

std::size_t SimDevice::Transmit(const BYTE* data, std::size_t size) {
  std::unique_lock lock(mutex_);
  const Clock::time_point now = Clock::now();
  Pump(now);
  const std::size_t count = std::min(size, options_.transmitQueueBytes - transmit_.size());
  transmit_.insert(transmit_.end(), data, data + count);
  wakePending_ = wakePending_ || count > 0;  // the drain thread has work
  Pump(now);
  WakeOutside(lock);
  return count;
}

void SimDevice::QueueCounts(DWORD& received, DWORD& unsent) {
  std::unique_lock lock(mutex_);
  Pump(Clock::now());
  received = static_cast<DWORD>(received_.size());
  unsent = static_cast<DWORD>(transmit_.size());
  WakeOutside(lock);
}

DWORD SimDevice::DrainTime() {
  std::unique_lock lock(mutex_);
  Pump(Clock::now());
  DWORD ms = 0;
  if (!transmit_.empty()) {
    const double left = rate_ > 0 && !TransmitHeld()
                            ? std::ceil(static_cast<double>(transmit_.size()) / rate_)
                            : DrainLookAgainMaxMs;
    ms = static_cast<DWORD>(std::clamp(left, 1.0, static_cast<double>(DrainLookAgainMaxMs)));
  }
  WakeOutside(lock);
  return ms;
}

DWORD SimDevice::TakeErrors() {
  std::lock_guard lock(mutex_);
  return std::exchange(errors_, 0);
}

DWORD SimDevice::LineChangesSince(LineCounts& seen) const {
  std::lock_guard lock(mutex_);
  DWORD events = 0;
  for (std::size_t i = 0; i < CountedLines.size(); ++i)
    if (lineCounts_[i] != seen[i]) events |= CountedLines[i].event;
  seen = lineCounts_;
  return events;
}

DWORD SimDevice::ModemStatus() const {
  std::lock_guard lock(mutex_);
  return modem_;
}

DWORD SimDevice::Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                         DWORD& returned) {
  std::lock_guard lock(mutex_);
  observed_.controlCodes.push_back(code);
  returned = 0;
  const BoardRequest* request = FindBoardRequest(code);
  if (!request || request->board != options_.board) return ERROR_INVALID_FUNCTION;
  if (inSize < request->inputSize || (request->inputSize && !in)) return ERROR_INVALID_PARAMETER;
  if (outSize < request->outputSize || (request->outputSize && !out))
    return ERROR_INSUFFICIENT_BUFFER;
  DWORD input = 0;
  if (request->inputSize) std::memcpy(&input, in, sizeof input);
  DWORD output[2] = {};
  if (!ApplyBoardRequest(code, input, board_, output)) return ERROR_INVALID_PARAMETER;
  if (request->outputSize && !answerWithoutData_) {
    std::memcpy(out, output, request->outputSize);
    returned = request->outputSize;
  }
  return ERROR_SUCCESS;
}

// --- the far end ---

void SimDevice::PeerSend(std::string_view bytes, DWORD error) {
  std::unique_lock lock(mutex_);
  if (unplugged_) return;
  for (char byte : bytes) received_.push_back({static_cast<BYTE>(byte), error});
  wakePending_ = !bytes.empty();
  WakeOutside(lock);
}

void SimDevice::PeerBreak() {
  std::unique_lock lock(mutex_);
  if (unplugged_) return;
  received_.push_back({0, CE_BREAK});
  wakePending_ = true;
  WakeOutside(lock);
}

void SimDevice::PeerErrors(DWORD ceBits) {
  std::unique_lock lock(mutex_);
  if (unplugged_) return;
  errors_ |= ceBits;
  wakePending_ = ceBits != 0;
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
  Pump(Clock::now());
  while (sentBytes_ < bytes && Clock::now() < deadline) {
    WakeOutside(lock);
    changed_.wait_until(lock, deadline);
    Pump(Clock::now());
  }
  const bool enough = sentBytes_ >= bytes;
  WakeOutside(lock);
  return enough;
}

// Under the lock; the caller wakes the device objects.
void SimDevice::LoopBack(DWORD bit, bool asserted) {
  if (((modem_ & bit) != 0) == asserted) return;
  Toggle(bit);
}

void SimDevice::Toggle(DWORD bit) {
  modem_ ^= bit;
  for (std::size_t i = 0; i < CountedLines.size(); ++i)
    if (CountedLines[i].line == bit) ++lineCounts_[i];
  wakePending_ = true;
}

void SimDevice::SetLine(Line line, bool asserted) {
  std::unique_lock lock(mutex_);
  const DWORD bit = ModemBit(line);
  if (((modem_ & bit) != 0) == asserted) return;
  Toggle(bit);  // also CTS or DSR may let held bytes go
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

void SimDevice::FailCall(std::string_view call, DWORD error, w32sim::Times times) {
  std::lock_guard lock(mutex_);
  failing_.insert_or_assign(std::string(call), Failing{error, times});
}

void SimDevice::ClearFailures() {
  std::lock_guard lock(mutex_);
  failing_.clear();
}

std::size_t SimDevice::CallCount(std::string_view call) const {
  std::lock_guard lock(mutex_);
  const auto found = calls_.find(call);
  return found == calls_.end() ? 0 : found->second;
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

w32sim::BoardState SimDevice::Board() const {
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

// Wakes the device objects after a change.  The state lock is let go first:
// a device object may be calling into this device, holding its own lock, at
// the same moment.
void SimDevice::WakeOutside(std::unique_lock<std::mutex>& lock) {
  if (!std::exchange(wakePending_, false)) return;
  changed_.notify_all();  // the drain thread and WaitSent look again
  lock.unlock();
  {
    std::lock_guard wakeLock(wakeMutex_);
    for (posix::DeviceEvents* events : wakers_) events->Wake();
  }
  lock.lock();
}

bool SimDevice::TransmitHeld() const {
  return unplugged_ || xoff_ || breakStart_ || (state_.fOutxCtsFlow && !(modem_ & MS_CTS_ON)) ||
         (state_.fOutxDsrFlow && !(modem_ & MS_DSR_ON));
}

// Moves what the line has carried since the last pump out of the transmit
// queue.  A held or idle line earns no credit, so a throttled line never
// bursts after a pause.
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
    count = static_cast<std::size_t>(credit_);
    credit_ -= static_cast<double>(count);
  }
  if (count == 0) return;
  std::string bytes(transmit_.begin(), transmit_.begin() + static_cast<std::ptrdiff_t>(count));
  transmit_.erase(transmit_.begin(), transmit_.begin() + static_cast<std::ptrdiff_t>(count));
  wakePending_ = true;  // room in the queue
  Deliver(std::move(bytes), now);
}

void SimDevice::Deliver(std::string bytes, Clock::time_point now) {
  if (options_.respond) {
    for (char byte : options_.respond(bytes)) received_.push_back({static_cast<BYTE>(byte), 0});
    return;
  }
  sentBytes_ += bytes.size();
  sent_.push_back({now, std::move(bytes), false, {}});
}

// Runs only for a throttled device: sleeps until the next byte can leave the
// queue, lets it go and wakes the device objects.
void SimDevice::DrainLoop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    Pump(Clock::now());
    WakeOutside(lock);
    if (stopping_) break;
    // Decided after the wake, under the lock the wait lets go of, so no
    // change made meanwhile goes unseen.
    const bool draining = !transmit_.empty() && !TransmitHeld() && rate_ > 0;
    const double nextMs = draining ? (1.0 - credit_) / rate_ : 0;
    if (draining) {
      changed_.wait_for(
          lock, std::chrono::duration<double, std::milli>(nextMs) + std::chrono::microseconds(50));
    } else {
      changed_.wait(lock);
    }
  }
}

}  // namespace w32::sim
