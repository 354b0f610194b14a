#include "posix/device.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>

#include "posix/interrupted.h"
#include "short_lock.h"

namespace w32::posix {

namespace {

constexpr DWORD DefaultInQueueSize = 4096;
constexpr std::size_t TakeChunk = 4096;  // characters of one take from the backend
constexpr DWORD ModemEvents = EV_CTS | EV_DSR | EV_RLSD | EV_RING;
constexpr DWORD ErrorEvents = CE_FRAME | CE_OVERRUN | CE_RXPARITY;
// What EndPending ends beside the PURGE_TXABORT and PURGE_RXABORT requests.
constexpr DWORD kEndWait = 0x100;
constexpr DWORD kEndEverything = PURGE_TXABORT | PURGE_RXABORT | kEndWait;

ULONG_PTR LoadStatus(const OVERLAPPED& overlapped) {
  return std::atomic_ref<const ULONG_PTR>(overlapped.Internal).load(std::memory_order_acquire);
}

void StoreStatus(OVERLAPPED& overlapped, ULONG_PTR status) {
  std::atomic_ref<ULONG_PTR>(overlapped.Internal).store(status, std::memory_order_release);
}

bool DcbInRange(const DCB& dcb) {
  if (dcb.BaudRate == 0 || dcb.ByteSize < 5 || dcb.ByteSize > 8) return false;
  if (dcb.Parity > SPACEPARITY || dcb.StopBits > TWOSTOPBITS) return false;
  // 1.5 stop bits exist only with 5 data bits, 2 only with more.
  if ((dcb.StopBits == ONE5STOPBITS) != (dcb.ByteSize == 5) && dcb.StopBits != ONESTOPBIT)
    return false;
  if ((dcb.fOutX || dcb.fInX) && dcb.XonChar == dcb.XoffChar) return false;
  return true;
}

// Modem-line changes as events.
DWORD LineEvents(DWORD before, DWORD now) {
  DWORD changed = before ^ now;
  return ((changed & MS_CTS_ON) ? EV_CTS : 0) | ((changed & MS_DSR_ON) ? EV_DSR : 0) |
         ((changed & MS_RLSD_ON) ? EV_RLSD : 0) | ((changed & MS_RING_ON) ? EV_RING : 0);
}

// Copies the values of the leading characters that arrived undamaged (and
// are not NULs to drop); how many.  The buffers never overlap, which keeps
// the loop short.
template <bool DropNul>
std::size_t CopyRun(const RxChar* __restrict chars, std::size_t count, BYTE* __restrict to) {
  std::size_t i = 0;
  for (; i < count; ++i) {
    const RxChar c = chars[i];
    if (c.error != 0 || (DropNul && c.value == 0)) break;
    to[i] = c.value;
  }
  return i;
}

Clock::time_point After(Clock::time_point from, std::uint64_t ms) {
  return from + std::chrono::milliseconds(ms);
}

// A poll time-out that ends at `until` (rounded up), or -1 for none.
int MsUntil(Clock::time_point until) {
  if (until == Clock::time_point::max()) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
  return static_cast<int>(std::clamp<std::int64_t>(left, 0, 1 << 30));
}

void Signal(int fd) {
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = RetryInterrupted([&] { return write(fd, &one, sizeof one); });
}

void Drain(int fd) {
  std::uint64_t count = 0;
  [[maybe_unused]] ssize_t n = RetryInterrupted([&] { return read(fd, &count, sizeof count); });
}

// The calling thread's wake-up descriptor for the activity waits it polls
// itself; made on first need, closed when the thread ends.  A child process
// makes its own: one shared with the parent would let either take the
// other's wake-up.
class ThreadWakeFd {
 public:
  ThreadWakeFd() = default;
  ThreadWakeFd(const ThreadWakeFd&) = delete;
  ThreadWakeFd& operator=(const ThreadWakeFd&) = delete;
  ~ThreadWakeFd() { Forget(); }
  int Get() {
    static std::once_flag registered;
    std::call_once(registered, [] { pthread_atfork(nullptr, nullptr, ForgetInChild); });
    if (fd_ < 0) fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return fd_;
  }
  int Existing() const { return fd_; }

 private:
  static void ForgetInChild();
  void Forget() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  int fd_ = -1;
};

thread_local ThreadWakeFd threadWakeFd;

void ThreadWakeFd::ForgetInChild() {
  threadWakeFd.Forget();
}

}  // namespace

DCB DefaultDcb() {
  DCB dcb{};
  dcb.DCBlength = sizeof(DCB);
  dcb.BaudRate = CBR_9600;
  dcb.fBinary = 1;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.XonLim = 2048;
  dcb.XoffLim = 512;
  dcb.ByteSize = 8;
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
  return dcb;
}

Device::Device()
    : wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      dcb_(DefaultDcb()),
      inQueueSize_(DefaultInQueueSize) {
  tessel::SpinBeforeSleeping(mutex_);
}

Device::~Device() {
  backend_.reset();
  if (wakeFd_ >= 0) close(wakeFd_);
}

DWORD Device::Open(const DeviceTarget& target, bool exclusive, std::shared_ptr<Device>& device) {
  return Open(
      [&](DeviceEvents& events, std::unique_ptr<DeviceBackend>& backend) {
        switch (target.kind) {
          case DeviceTarget::Kind::Path:
            return OpenTtyBackend(target.name, exclusive, target.mapped, events, backend);
          case DeviceTarget::Kind::Network:
            return OpenNetworkBackend(target.name, backend);
          default:
            return OpenSimulatedBackend(target.name, target.port, exclusive, events, backend);
        }
      },
      device);
}

DWORD Device::Open(const BackendOpener& open, std::shared_ptr<Device>& device) {
  auto opened = std::make_shared<Device>();
  if (opened->wakeFd_ < 0) return ERROR_NOT_ENOUGH_MEMORY;
  if (DWORD error = open(*opened, opened->backend_)) return error;
  opened->backend_->ReadBack(opened->dcb_);
  device = std::move(opened);
  return ERROR_SUCCESS;
}

// Only a service thread that runs polls the wake-up descriptor; one that
// starts later looks at everything before its first poll.  The threads that
// poll for activity themselves are woken by Changed, not here.
void Device::Wake() {
  if (serviceStarted_.load()) Signal(wakeFd_);
}

// Wakes every waiter: those on the condition and the threads polling for
// activity themselves (but the calling one, which looks again anyway).
void Device::Changed() {
  changed_.notify_all();
  for (int fd : pollers_)
    if (fd != threadWakeFd.Existing()) Signal(fd);
}

void Device::OnClose() {
  Lock lock(mutex_);
  closed_ = true;
  stopping_ = true;
  EndPending(kEndEverything, "CloseHandle");
  Changed();
  lock.unlock();
  Wake();
  if (service_.joinable()) service_.join();
  lock.lock();
  // Threads polling the backend's descriptor let go of it first.
  changed_.wait(lock, [&] { return pollers_.empty(); });
  backend_.reset();
}

// --- requests ---------------------------------------------------------------

BOOL Device::Closed() const {
  return closed_ ? Fail(ERROR_INVALID_HANDLE) : FALSE;
}

// Why the function named `call` fails before it starts, if it does.
// A device that hung up explains every failure it gives by the hang-up.
DWORD Device::Refusal(std::string_view call) {
  ClearSystemReason();
  if (hungUp_) KeepSystemReason(hangupReason_, ERROR_ACCESS_DENIED);
  return closed_ ? ERROR_INVALID_HANDLE : backend_->CallFailure(call);
}

DWORD Device::CallFailure(std::string_view call) {
  Lock lock(mutex_);
  return closed_ ? ERROR_SUCCESS : backend_->CallFailure(call);
}

void Device::Begin(Request& request) {
  LPOVERLAPPED overlapped = request.overlapped;
  if (overlapped->hEvent != nullptr) {
    request.event = FindObject<Event>(overlapped->hEvent);
    if (request.event) request.event->Reset();
  }
  overlapped->InternalHigh = 0;
  StoreStatus(*overlapped, STATUS_PENDING);
}

void Device::Complete(Request& request, DWORD error) {
  LPOVERLAPPED overlapped = request.overlapped;
  std::atomic_ref<ULONG_PTR>(overlapped->InternalHigh).store(request.done);
  StoreStatus(*overlapped, error);
  if (request.event) request.event->Set();
  Changed();
}

bool Device::Pending(const OVERLAPPED& overlapped) {
  return LoadStatus(overlapped) == STATUS_PENDING;
}

BOOL Device::Result(const OVERLAPPED& overlapped, LPDWORD done) {
  ULONG_PTR status = LoadStatus(overlapped);
  if (status == STATUS_PENDING) return Fail(ERROR_IO_PENDING);
  if (done != nullptr) *done = static_cast<DWORD>(overlapped.InternalHigh);
  return status == ERROR_SUCCESS ? TRUE : Fail(static_cast<DWORD>(status));
}

void Device::AwaitCompletion(LPOVERLAPPED overlapped) {
  Lock lock(mutex_);
  changed_.wait(lock, [&] { return LoadStatus(*overlapped) != STATUS_PENDING; });
}

// --- input, events, errors --------------------------------------------------

// Brings the device's news into the object: input, errors, modem lines,
// the transmit queue.
void Device::Touch() {
  PumpInput();
  TouchBesideInput();
}

// Reads take input straight from a device with a descriptor while the queue
// is empty, rather than copy it into the queue and out again.
bool Device::TakesInputStraight() const {
  return input_.empty() && backend_->PollDescriptor() >= 0;
}

void Device::TouchBesideInput() {
  GatherErrors();
  SampleModem();
  WatchTxEmpty();
}

// One take of received characters into `destination`, up to `room` (at
// most TakeChunk): the undamaged bytes straight from a backend that
// delivers them so, the others through Accept.  `taken` counts the
// characters the backend gave (fewer than room: it holds no more now),
// `stored` the bytes delivered.
DWORD Device::TakeInput(BYTE* destination, std::size_t room, std::size_t& taken, DWORD& stored) {
  taken = 0;
  stored = 0;
  if (!dcb_.fNull) {
    bool marked = true;
    const DWORD error = backend_->ReadBytes(destination, room, taken, marked);
    if (error != ERROR_NOT_SUPPORTED) {
      if (taken > 0) Raise(RunEvents(destination, taken));
      stored = static_cast<DWORD>(taken);
      if (error != ERROR_SUCCESS || !marked || taken == room) return error;
    } else {
      taken = 0;
    }
  }
  RxChar chunk[TakeChunk];
  std::size_t count = 0;
  const DWORD error = backend_->Read(chunk, room - taken, count);
  stored += AcceptAll(chunk, count, destination + stored);
  taken += count;
  // Bytes taken before a failure are delivered; the next look meets it.
  return taken > 0 ? ERROR_SUCCESS : error;
}

void Device::PumpInput() {
  BYTE bytes[1024];
  bool received = false;
  inputDrained_ = false;
  // A failure other than a hang-up stops the input until a read has
  // reported it, so that a failing device is not taken for a quiet one.
  while (!hungUp_ && readError_ == ERROR_SUCCESS && input_.size() < inQueueSize_) {
    std::size_t room = std::min<std::size_t>(std::size(bytes), inQueueSize_ - input_.size());
    std::size_t count = 0;
    DWORD stored = 0;
    DWORD error = TakeInput(bytes, room, count, stored);
    if (error == ERROR_ACCESS_DENIED)
      HangUp();
    else if (error != ERROR_SUCCESS)
      readError_ = error;
    inputDrained_ = error == ERROR_SUCCESS && count < room;
    if (error != ERROR_SUCCESS || count == 0) break;
    input_.insert(input_.end(), bytes, bytes + stored);
    received = true;
    // Less than asked for from a descriptor: nothing more was there, and
    // what comes later makes it readable again.  After a hang-up the reads
    // go on to its 0-byte read, which nothing would announce.
    if (count < room && backend_->PollDescriptor() >= 0 && !hangupSeen_) break;
  }
  // Once the input is taken the descriptor is quiet again, so whoever was
  // woken by it and came second would sleep on: tell every waiter, and the
  // service thread when a WaitCommEvent may now be complete.
  if (received) {
    Changed();
    if (wait_) Wake();
  }
}

bool Device::Accept(const RxChar& c, BYTE& value) {
  value = c.value;
  if (c.error != 0) {
    errors_ |= c.error;
    Raise(c.error == CE_BREAK ? EV_BREAK : EV_ERR);
    if (c.error == CE_BREAK) return false;
    if (dcb_.fErrorChar) value = static_cast<BYTE>(dcb_.ErrorChar);
  }
  if (dcb_.fNull && value == 0) return false;
  Raise(EV_RXCHAR | (value == static_cast<BYTE>(dcb_.EvtChar) ? EV_RXFLAG : 0));
  return true;
}

// Accept for a run of characters, with the common case (undamaged bytes
// that are delivered) copied in runs whose events are raised once.
DWORD Device::AcceptAll(const RxChar* chars, std::size_t count, BYTE* destination) {
  const bool dropNul = dcb_.fNull;
  DWORD stored = 0;
  std::size_t i = 0;
  while (i < count) {
    const std::size_t run = dropNul ? CopyRun<true>(chars + i, count - i, destination + stored)
                                    : CopyRun<false>(chars + i, count - i, destination + stored);
    if (run > 0) Raise(RunEvents(destination + stored, run));
    i += run;
    stored += static_cast<DWORD>(run);
    if (i < count && Accept(chars[i++], destination[stored])) ++stored;
  }
  return stored;
}

// The events of a run of delivered bytes; the search for the event
// character is made only when someone asks for it.
DWORD Device::RunEvents(const BYTE* run, std::size_t size) const {
  const bool flagged = (mask_ & EV_RXFLAG) != 0 &&
                       std::memchr(run, static_cast<BYTE>(dcb_.EvtChar), size) != nullptr;
  return EV_RXCHAR | (flagged ? EV_RXFLAG : 0);
}

// As a driver fills the read in progress: the bytes pass the queue by, so a
// read larger than the queue completes in one go.  Called with the queue
// empty, so the order of the bytes is kept.
DWORD Device::ReceiveInto(BYTE* destination, DWORD size) {
  DWORD stored = 0;
  bool received = false;
  while (stored < size && !hungUp_ && readError_ == ERROR_SUCCESS) {
    const std::size_t room = std::min<std::size_t>(TakeChunk, size - stored);
    std::size_t count = 0;
    DWORD got = 0;
    const DWORD error = TakeInput(destination + stored, room, count, got);
    if (error == ERROR_ACCESS_DENIED)
      HangUp();
    else if (error != ERROR_SUCCESS)
      readError_ = error;
    if (error != ERROR_SUCCESS || count == 0) break;
    received = true;
    stored += got;
    if (count < room && backend_->PollDescriptor() >= 0 && !hangupSeen_) break;
  }
  if (received && wait_) Wake();
  return stored;
}

void Device::GatherErrors() {
  DWORD errors = 0;
  if (hungUp_ || backend_->TakeErrors(errors) != ERROR_SUCCESS || errors == 0) return;
  errors_ |= errors;
  Raise(((errors & ErrorEvents) ? EV_ERR : 0) | ((errors & CE_BREAK) ? EV_BREAK : 0));
}

// A device without modem lines has no changes to report; a failure to read
// them ends the wait that asks for them.
void Device::SampleModem() {
  DWORD lines = 0;
  if (hungUp_ || !(mask_ & ModemEvents)) return;
  const DWORD error = backend_->ModemStatus(lines);
  if (error == ERROR_NOT_SUPPORTED) return;
  if (error != ERROR_SUCCESS) {
    if (wait_) {
      *wait_->events = 0;
      Complete(*wait_, error);
      wait_.reset();
    }
    return;
  }
  // Where the device counts the changes, the counts alone tell them: they
  // show a pulse that the levels no longer do, and a change that falls
  // between reading the levels and reading the counts would otherwise be
  // reported by both, one look apart.  The first look after a mask change
  // takes the levels and the counts as they are.
  DWORD counted = 0;
  const bool counts = backend_->TakeLineChanges(counted) == ERROR_SUCCESS;
  if (modemLines_) Raise(counts ? counted : LineEvents(*modemLines_, lines));
  modemLines_ = lines;
}

// EV_TXEMPTY once the device has sent the last byte written; looked at
// only while the mask asks for it.  A device that cannot tell raises none
// for these bytes, rather than be asked again and again.
void Device::WatchTxEmpty() {
  if (!txPending_ || !(mask_ & EV_TXEMPTY) || !writes_.empty() || hungUp_) return;
  DWORD ms = 0;
  const DWORD error = backend_->DrainTime(ms);
  txDrainMs_ = ms;
  if (error == ERROR_SUCCESS && ms != 0) return;
  txPending_ = false;
  if (error == ERROR_SUCCESS) Raise(EV_TXEMPTY);
}

void Device::Raise(DWORD events) {
  history_ |= events & mask_;
}

void Device::HangUp() {
  hungUp_ = true;
  hangupReason_ = SystemReasonFor(ERROR_ACCESS_DENIED);
  if (hangupReason_.empty()) hangupReason_ = "the device hung up";
  Changed();
}

// --- serving requests -------------------------------------------------------

// Moves queued input into the read; true when the read is complete.
bool Device::ServeRead(Request& r, Clock::time_point now) {
  DWORD take = std::min<std::size_t>(r.size - r.done, input_.size());
  bool wasFull = input_.size() >= inQueueSize_;
  std::copy_n(input_.begin(), take, r.readBuffer + r.done);
  input_.erase(input_.begin(), input_.begin() + take);
  // Nobody polled for input while the queue was full.
  if (wasFull && take > 0) {
    Wake();
    Changed();
  }
  r.done += take;
  // A device the look just before found drained is not asked again.
  if (r.done < r.size && input_.empty() && !inputDrained_) {
    const DWORD direct = ReceiveInto(r.readBuffer + r.done, r.size - r.done);
    r.done += direct;
    take += direct;
  }
  // The failure may have been found by this very read, while it looked for
  // input: a read that got nothing reports it rather than 0 bytes.
  if ((hungUp_ || readError_ != ERROR_SUCCESS) && input_.empty() && r.done == 0) {
    Complete(r, hungUp_ ? ERROR_ACCESS_DENIED : std::exchange(readError_, ERROR_SUCCESS));
    return true;
  }
  if (take > 0) r.lastByte = now;
  // After a hang-up or a failure the bytes that came before it are still
  // delivered; the next read reports the failure.
  bool complete = r.done == r.size || r.immediate || (r.returnOnAny && r.done > 0) ||
                  (r.deadline && now >= *r.deadline) ||
                  (r.intervalMs != 0 && r.done > 0 && now >= After(r.lastByte, r.intervalMs)) ||
                  hungUp_ || readError_ != ERROR_SUCCESS;
  if (complete) Complete(r, ERROR_SUCCESS);
  return complete;
}

// Offers the rest of the write to the backend; true when the write is done.
bool Device::ServeWrite(Request& r, Clock::time_point now) {
  if (!hungUp_) {
    std::size_t written = 0;
    DWORD error = backend_->Write(r.writeData + r.done, r.size - r.done, written);
    r.done += written;
    if (written > 0) {
      txPending_ = true;
      txDrainMs_.reset();
      // A wait for the queue to empty has its poll time-out to shorten.
      if (wait_ && (mask_ & EV_TXEMPTY)) Wake();
    }
    if (error == ERROR_ACCESS_DENIED) HangUp();
    if (error != ERROR_SUCCESS && error != ERROR_ACCESS_DENIED) {
      Complete(r, error);
      return true;
    }
  }
  if (hungUp_) {
    Complete(r, ERROR_ACCESS_DENIED);
    return true;
  }
  if (r.done == r.size) {
    Complete(r, ERROR_SUCCESS);
    return true;
  }
  if (r.deadline && now >= *r.deadline) {
    // A write time-out is no failure: the write ends with what was sent.
    errors_ |= CE_TXFULL;
    Complete(r, ERROR_SUCCESS);
    return true;
  }
  return false;
}

void Device::ServeAll() {
  auto now = Clock::now();
  while (!reads_.empty() && ServeRead(reads_.front(), now)) reads_.pop_front();
  while (!writes_.empty() && ServeWrite(writes_.front(), now)) writes_.pop_front();
  if (wait_ && (history_ || hungUp_)) {
    *wait_->events = history_;
    Complete(*wait_, history_ ? ERROR_SUCCESS : ERROR_ACCESS_DENIED);
    history_ = 0;
    wait_.reset();
  }
}

void Device::Progress() {
  Touch();
  ServeAll();
  Changed();
}

void Device::EndPending(DWORD which, const char* by) {
  std::vector<Ended> ended;
  const auto end = [&](Request& r, const char* request) {
    ended.push_back({r.overlapped, request, by});
    Complete(r, ERROR_OPERATION_ABORTED);
  };
  if (which & PURGE_RXABORT) {
    for (Request& r : reads_) end(r, "ReadFile");
    reads_.clear();
  }
  if (which & PURGE_TXABORT) {
    for (Request& r : writes_) end(r, "WriteFile");
    writes_.clear();
  }
  if ((which & kEndWait) && wait_) {
    *wait_->events = 0;
    end(*wait_, "WaitCommEvent");
    wait_.reset();
  }
  // A call that ended nothing leaves the list, so a purge of the other
  // direction does not take away what ended a write before its owner looked.
  if (!ended.empty()) ended_ = std::move(ended);
}

void Device::ExplainEnd(const OVERLAPPED& overlapped) {
  Lock lock(mutex_);
  ClearSystemReason();
  for (const Ended& e : ended_) {
    if (e.overlapped == &overlapped) {
      KeepSystemReason(std::string(e.by) + " ended the pending " + e.request,
                       ERROR_OPERATION_ABORTED);
    }
  }
}

// --- the service thread -----------------------------------------------------

DWORD Device::EnsureService() {
  if (service_.joinable() || stopping_) return ERROR_SUCCESS;
  // The system may refuse another thread (a process or memory limit); that
  // fails the request that needed it, and the next one tries again.
  try {
    service_ = std::thread([this] { ServiceLoop(); });
    serviceStarted_ = true;
  } catch (const std::system_error&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  return ERROR_SUCCESS;
}

void Device::Queue(std::deque<Request>& queue, Request& request) {
  if (DWORD error = EnsureService()) return Complete(request, error);
  queue.push_back(request);
  Wake();
}

int Device::PollTimeoutMs() const {
  std::optional<Clock::time_point> nearest;
  auto consider = [&](Clock::time_point t) {
    if (!nearest || t < *nearest) nearest = t;
  };
  for (const Request& r : reads_) {
    if (r.deadline) consider(*r.deadline);
    if (r.intervalMs != 0 && r.done > 0) consider(After(r.lastByte, r.intervalMs));
  }
  if (!writes_.empty() && writes_.front().deadline) consider(*writes_.front().deadline);
  int timeout = nearest ? MsUntil(*nearest) : -1;
  auto shorten = [&](DWORD ms) {
    if (timeout < 0 || static_cast<int>(ms) < timeout) timeout = static_cast<int>(ms);
  };
  DWORD sample = wait_ && (mask_ & ModemEvents) && !hungUp_ ? backend_->ModemSampleIntervalMs() : 0;
  if (sample != 0) shorten(sample);
  // The queue empties without telling: look again when it may have, or at
  // once when nobody has asked since the last write.
  if (wait_ && txPending_ && (mask_ & EV_TXEMPTY) && writes_.empty() && !hungUp_)
    shorten(txDrainMs_.value_or(0));
  return timeout;
}

void Device::ServiceLoop() {
  Lock lock(mutex_);
  while (!stopping_) {
    Progress();
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {-1, 0, 0}};
    int fd = hungUp_ || hangupSeen_ ? -1 : backend_->PollDescriptor();
    if (fd >= 0) {
      short events = 0;
      if (input_.size() < inQueueSize_ && readError_ == ERROR_SUCCESS) events |= POLLIN;
      if (!writes_.empty()) events |= POLLOUT;
      fds[1] = {fd, events, 0};
    }
    int timeout = PollTimeoutMs();
    inputDrained_ = false;
    lock.unlock();
    poll(fds, fd >= 0 ? 2 : 1, timeout);
    if (fds[0].revents & POLLIN) Drain(wakeFd_);
    lock.lock();
    if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) hangupSeen_ = true;
  }
}

// --- transfers --------------------------------------------------------------

BOOL Device::Read(LPVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped) {
  Lock lock(mutex_);
  if (DWORD error = Refusal("ReadFile")) return Fail(error);
  Request r(overlapped);
  Begin(r);
  r.readBuffer = static_cast<BYTE*>(buffer);
  r.size = size;
  const COMMTIMEOUTS& t = timeouts_;
  auto now = Clock::now();
  if (t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 &&
      t.ReadTotalTimeoutConstant == 0) {
    r.immediate = true;
  } else if (t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == MAXDWORD) {
    r.returnOnAny = true;
    r.deadline = After(now, t.ReadTotalTimeoutConstant);
  } else {
    std::uint64_t total =
        std::uint64_t{t.ReadTotalTimeoutMultiplier} * size + t.ReadTotalTimeoutConstant;
    if (total != 0) r.deadline = After(now, total);
    if (t.ReadIntervalTimeout != MAXDWORD) r.intervalMs = t.ReadIntervalTimeout;
  }
  // Input the read cannot take stays where it is until the next look.
  if (TakesInputStraight())
    inputDrained_ = false;
  else if (input_.size() < size)
    PumpInput();
  if (!reads_.empty() || !ServeRead(r, now)) Queue(reads_, r);
  return Result(*overlapped, done);
}

BOOL Device::Write(LPCVOID data, DWORD size, LPDWORD done, LPOVERLAPPED overlapped) {
  Lock lock(mutex_);
  if (DWORD error = Refusal("WriteFile")) return Fail(error);
  Request r(overlapped);
  Begin(r);
  r.writeData = static_cast<const BYTE*>(data);
  r.size = size;
  std::uint64_t total = std::uint64_t{timeouts_.WriteTotalTimeoutMultiplier} * size +
                        timeouts_.WriteTotalTimeoutConstant;
  auto now = Clock::now();
  if (total != 0) r.deadline = After(now, total);
  if (!writes_.empty() || !ServeWrite(r, now)) Queue(writes_, r);
  return Result(*overlapped, done);
}

BOOL Device::Control(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                     LPDWORD returned, LPOVERLAPPED overlapped) {
  Lock lock(mutex_);
  if (DWORD error = Refusal("DeviceIoControl")) return Fail(error);
  Request r(overlapped);
  Begin(r);
  DWORD error =
      hungUp_ ? ERROR_ACCESS_DENIED : backend_->Control(code, in, inSize, out, outSize, r.done);
  Complete(r, error);
  return Result(*overlapped, returned);
}

BOOL Device::WaitEvent(LPDWORD events, LPOVERLAPPED overlapped) {
  Lock lock(mutex_);
  if (DWORD error = Refusal("WaitCommEvent")) return Fail(error);
  if (events == nullptr || mask_ == 0 || wait_) return Fail(ERROR_INVALID_PARAMETER);
  if (hungUp_) return Fail(ERROR_ACCESS_DENIED);
  wait_ = Request(overlapped);
  Begin(*wait_);
  wait_->events = events;
  if (mask_ & ModemEvents) backend_->WatchModemLines();
  Touch();
  ServeAll();
  if (!wait_) return Result(*overlapped, nullptr);
  if (DWORD error = EnsureService()) {
    *wait_->events = 0;
    Complete(*wait_, error);
    wait_.reset();
  }
  Wake();
  return Result(*overlapped, nullptr);
}

BOOL Device::Cancel() {
  Lock lock(mutex_);
  if (DWORD error = Refusal("CancelIo")) return Fail(error);
  EndPending(kEndEverything, "CancelIo");
  return TRUE;
}

BOOL Device::Flush() {
  Lock lock(mutex_);
  if (!closed_) {
    if (DWORD error = backend_->CallFailure("FlushFileBuffers")) return Fail(error);
  }
  for (;;) {
    if (closed_) return Fail(ERROR_OPERATION_ABORTED);
    if (hungUp_) return Fail(ERROR_ACCESS_DENIED);
    DWORD ms = 0;
    if (!writes_.empty()) {
      if (DWORD error = EnsureService()) return Fail(error);
      changed_.wait(lock);
      continue;
    }
    if (DWORD error = backend_->DrainTime(ms)) return Fail(error);
    if (ms == 0) return TRUE;
    changed_.wait_for(lock, std::chrono::milliseconds(ms));
  }
}

// --- settings ---------------------------------------------------------------

BOOL Device::GetState(DCB& dcb) {
  Lock lock(mutex_);
  if (DWORD error = Refusal("GetCommState")) return Fail(error);
  DCB state = dcb_;
  if (DWORD error = backend_->ReadBack(state)) return Fail(error);
  dcb = state;
  return TRUE;
}

BOOL Device::SetState(const DCB& dcb) {
  Lock lock(mutex_);
  if (DWORD error = Refusal("SetCommState")) return Fail(error);
  if (!DcbInRange(dcb)) return Fail(ERROR_INVALID_PARAMETER);
  if (hungUp_) return Fail(ERROR_ACCESS_DENIED);
  // A backend that waited for its device took in whatever else arrived.
  const DWORD error = backend_->Apply(dcb);
  Wake();
  Changed();
  if (error != ERROR_SUCCESS) return Fail(error);
  dcb_ = dcb;
  dcb_.DCBlength = sizeof(DCB);
  return TRUE;
}

BOOL Device::Setup(DWORD inQueue, DWORD outQueue) {
  Lock lock(mutex_);
  if (DWORD error = Refusal("SetupComm")) return Fail(error);
  if (DWORD error = backend_->SetQueueSizes(inQueue, outQueue)) return Fail(error);
  inQueueSize_ = inQueue != 0 ? inQueue : DefaultInQueueSize;
  outQueueSize_ = outQueue;
  Wake();
  Changed();
  return TRUE;
}

BOOL Device::GetTimeouts(COMMTIMEOUTS& timeouts) {
  Lock lock(mutex_);
  if (DWORD error = Refusal("GetCommTimeouts")) return Fail(error);
  timeouts = timeouts_;
  return TRUE;
}

BOOL Device::SetTimeouts(const COMMTIMEOUTS& timeouts) {
  Lock lock(mutex_);
  if (DWORD error = Refusal("SetCommTimeouts")) return Fail(error);
  if (timeouts.ReadIntervalTimeout == MAXDWORD && timeouts.ReadTotalTimeoutMultiplier == MAXDWORD &&
      timeouts.ReadTotalTimeoutConstant == MAXDWORD)
    return Fail(ERROR_INVALID_PARAMETER);
  if (DWORD error = backend_->SetTimeouts(timeouts)) return Fail(error);
  timeouts_ = timeouts;
  return TRUE;
}

// An estimate for readiness: a device that cannot count holds nothing.
DWORD Device::Unsent() {
  DWORD unsent = 0;
  if (!hungUp_) backend_->UnsentCount(unsent);
  return unsent + PendingWriteBytes();
}

DWORD Device::PendingWriteBytes() const {
  DWORD bytes = 0;
  for (const Request& w : writes_) bytes += w.size - w.done;
  return bytes;
}

BOOL Device::ClearError(LPDWORD errors, LPCOMSTAT stat) {
  Lock lock(mutex_);
  if (DWORD error = Refusal("ClearCommError")) return Fail(error);
  // Asked for the errors alone, a device with a descriptor keeps what it
  // holds while the queue is empty: the read that takes the bytes finds the
  // errors among them, the driver's counters the others.
  if (stat == nullptr && TakesInputStraight()) {
    TouchBesideInput();
  } else {
    Touch();
  }
  ServeAll();
  DWORD received = 0;
  DWORD unsent = 0;
  if (stat != nullptr && !hungUp_) {
    // Touch just read what the device held when it came back short.
    const DWORD error =
        inputDrained_ ? backend_->UnsentCount(unsent) : backend_->QueueCounts(received, unsent);
    if (error == ERROR_ACCESS_DENIED) HangUp();
    if (error != ERROR_SUCCESS && error != ERROR_ACCESS_DENIED) return Fail(error);
  }
  if (hungUp_ && input_.empty()) return Fail(ERROR_ACCESS_DENIED);
  if (errors != nullptr) *errors = errors_;
  errors_ = 0;
  if (stat != nullptr) {
    std::memset(stat, 0, sizeof *stat);
    stat->cbInQue = static_cast<DWORD>(input_.size()) + received;
    stat->cbOutQue = unsent + PendingWriteBytes();
  }
  return TRUE;
}

// ClearError for the transmit side: the input stays where it is, so asking
// how much is left to send costs no look at the device's input.  A hang-up
// the descriptor has already reported is still taken, as a look would.
BOOL Device::ClearOutputError(LPDWORD errors, DWORD& unsent) {
  Lock lock(mutex_);
  if (DWORD error = Refusal("ClearCommError")) return Fail(error);
  if (hangupSeen_ && !hungUp_) PumpInput();
  TouchBesideInput();
  ServeAll();
  DWORD queued = 0;
  if (!hungUp_) {
    const DWORD error = backend_->UnsentCount(queued);
    if (error == ERROR_ACCESS_DENIED) HangUp();
    if (error != ERROR_SUCCESS && error != ERROR_ACCESS_DENIED) return Fail(error);
  }
  if (hungUp_ && input_.empty()) return Fail(ERROR_ACCESS_DENIED);
  if (errors != nullptr) *errors = errors_;
  errors_ = 0;
  unsent = queued + PendingWriteBytes();
  return TRUE;
}

BOOL Device::Purge(DWORD flags) {
  Lock lock(mutex_);
  if (DWORD error = Refusal("PurgeComm")) return Fail(error);
  if (flags & ~(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR))
    return Fail(ERROR_INVALID_PARAMETER);
  EndPending(flags & (PURGE_TXABORT | PURGE_RXABORT), "PurgeComm");
  if (flags & PURGE_RXCLEAR) input_.clear();
  bool received = (flags & PURGE_RXCLEAR) != 0;
  bool unsent = (flags & PURGE_TXCLEAR) != 0;
  if (!hungUp_ && (received || unsent)) {
    if (DWORD error = backend_->Purge(received, unsent)) return Fail(error);
  }
  Wake();
  Changed();
  return TRUE;
}

BOOL Device::Escape(DWORD function) {
  Lock lock(mutex_);
  if (DWORD error = Refusal("EscapeCommFunction")) return Fail(error);
  switch (function) {
    case SETXOFF:
    case SETXON:
    case SETRTS:
    case CLRRTS:
    case SETDTR:
    case CLRDTR:
    case SETBREAK:
    case CLRBREAK:
      break;
    default:
      return Fail(ERROR_INVALID_PARAMETER);
  }
  if (hungUp_) return Fail(ERROR_ACCESS_DENIED);
  const DWORD error = backend_->Escape(function);
  Wake();
  Changed();
  return error == ERROR_SUCCESS ? TRUE : Fail(error);
}

BOOL Device::ModemStatus(DWORD& status) {
  Lock lock(mutex_);
  if (DWORD error = Refusal("GetCommModemStatus")) return Fail(error);
  // Lines a backend learns in band arrive with the input.
  PumpInput();
  if (hungUp_) return Fail(ERROR_ACCESS_DENIED);
  DWORD lines = 0;
  if (DWORD error = backend_->ModemStatus(lines)) return Fail(error);
  status = lines;
  return TRUE;
}

BOOL Device::GetMask(DWORD& mask) {
  Lock lock(mutex_);
  if (DWORD error = Refusal("GetCommMask")) return Fail(error);
  mask = mask_;
  return TRUE;
}

BOOL Device::SetMask(DWORD mask) {
  Lock lock(mutex_);
  if (DWORD error = Refusal("SetCommMask")) return Fail(error);
  // Events happen whether or not a wait is pending; the service thread sees them.
  if (mask != 0) {
    if (DWORD error = EnsureService()) return Fail(error);
  }
  if (wait_) {
    *wait_->events = 0;
    Complete(*wait_, ERROR_SUCCESS);
    wait_.reset();
  }
  // Events raised and not yet reported stay for the next wait as far as the
  // new mask still asks for them: the mask changes while another session of
  // the port enables or disables its events, between one wait and the next.
  const DWORD kept = history_ & mask;
  mask_ = mask;
  // A queue that ran empty before the mask asked for it raises nothing.
  WatchTxEmpty();
  history_ = kept;
  modemLines_.reset();
  SampleModem();
  if (mask_ != 0) Wake();
  return TRUE;
}

// --- waiting for activity ---------------------------------------------------

DWORD Device::Ready(DWORD what) {
  DWORD ready = 0;
  if ((what & COMM_ACTIVITY_INPUT) && (!input_.empty() || errors_ != 0))
    ready |= COMM_ACTIVITY_INPUT;
  if ((what & COMM_ACTIVITY_OUTPUT) && writes_.empty() && !hungUp_ &&
      (outQueueSize_ == 0 || Unsent() < outQueueSize_))
    ready |= COMM_ACTIVITY_OUTPUT;
  return ready;
}

DWORD Device::WaitActivity(DWORD what, DWORD timeoutMs, const DWORD* since) {
  constexpr DWORD Known = COMM_ACTIVITY_INPUT | COMM_ACTIVITY_OUTPUT | COMM_ACTIVITY_INTERRUPTED;
  if (what == 0 || (what & ~Known)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  Lock lock(mutex_);
  if (closed_) return Closed(), WAIT_FAILED;
  // A wait that names the interruptions it has seen leaves a pending one to
  // the waits that do not: it may belong to a pause of the other direction.
  if (since ? *since != static_cast<DWORD>(interruptions_) : interruptPending_) {
    if (!since) interruptPending_ = false;
    return COMM_ACTIVITY_INTERRUPTED;
  }
  // Input already queued is the answer to a wait for input alone: a read
  // that waits before it looks meets it after every echo of a simulated
  // device.
  if (what == COMM_ACTIVITY_INPUT && !input_.empty()) return COMM_ACTIVITY_INPUT;
  std::optional<Clock::time_point> deadline;
  if (timeoutMs != INFINITE) deadline = After(Clock::now(), timeoutMs);
  std::uint64_t interruptions = interruptions_;
  ++activityWaiters_;
  const int ownFd = backend_->PollDescriptor() >= 0 ? threadWakeFd.Get() : -1;
  if (ownFd >= 0) pollers_.push_back(ownFd);
  DWORD result = 0;
  // A thread that polls the descriptor for input leaves the input where it
  // is: a caller waits for input when it has just looked and found none, its
  // poll returns at once when input is there, and the caller's next look
  // takes it.
  bool looked = ownFd < 0 || !(what & COMM_ACTIVITY_INPUT);
  for (;;) {
    if (closed_) {
      SetLastError(ERROR_OPERATION_ABORTED);
      result = WAIT_FAILED;
      break;
    }
    if (looked) {
      Touch();
    } else {
      inputDrained_ = false;
      TouchBesideInput();
    }
    looked = true;
    ServeAll();
    if ((result = Ready(what)) != 0) break;
    if (hungUp_) {
      SetLastError(ERROR_ACCESS_DENIED);
      result = WAIT_FAILED;
      break;
    }
    if (interruptions != interruptions_) {
      result = COMM_ACTIVITY_INTERRUPTED;
      break;
    }
    auto now = Clock::now();
    if (deadline && now >= *deadline) break;
    // The transmit queue empties without telling; look again when it may
    // have gone below the limit.
    DWORD drainMs = 0;
    if ((what & COMM_ACTIVITY_OUTPUT) && writes_.empty()) backend_->DrainTime(drainMs);
    auto until = deadline.value_or(Clock::time_point::max());
    if (drainMs != 0) until = std::min(until, After(now, std::min<DWORD>(drainMs, 10)));
    if (ownFd >= 0) {
      if (PollForActivity(lock, ownFd, what, until) && !closed_) {
        result = COMM_ACTIVITY_INPUT | Ready(what & COMM_ACTIVITY_OUTPUT);
        break;
      }
    } else if (DWORD error = AwaitService(lock, until)) {
      SetLastError(error);
      result = WAIT_FAILED;
      break;
    }
  }
  if (ownFd >= 0) {
    pollers_.erase(std::find(pollers_.begin(), pollers_.end(), ownFd));
    changed_.notify_all();
  }
  --activityWaiters_;
  return result;
}

int Device::ActivityWaiters() {
  Lock lock(mutex_);
  return activityWaiters_;
}

// Sleeps until the service thread (or a request) reports a change, or until.
DWORD Device::AwaitService(Lock& lock, Clock::time_point until) {
  if (DWORD error = EnsureService()) return error;
  inputDrained_ = false;
  if (until == Clock::time_point::max())
    changed_.wait(lock);
  else
    changed_.wait_until(lock, until);
  return ERROR_SUCCESS;
}

// Sleeps in poll on the thread's own wake-up descriptor and the backend's
// descriptor, until a change is signalled, the descriptor has input (when
// the wait asks for it and the queue has room; the caller's next look takes
// it), reports a hang-up (whatever is asked), or until.  True when the
// descriptor has input and no hang-up.
bool Device::PollForActivity(Lock& lock, int ownFd, DWORD what, Clock::time_point until) {
  pollfd fds[2] = {{ownFd, POLLIN, 0}, {-1, 0, 0}};
  if (!hungUp_ && !hangupSeen_) {
    const bool input =
        (what & COMM_ACTIVITY_INPUT) && input_.size() < inQueueSize_ && readError_ == ERROR_SUCCESS;
    fds[1] = {backend_->PollDescriptor(), static_cast<short>(input ? POLLIN : 0), 0};
  }
  inputDrained_ = false;
  lock.unlock();
  poll(fds, fds[1].fd >= 0 ? 2 : 1, MsUntil(until));
  if (fds[0].revents & POLLIN) Drain(ownFd);
  lock.lock();
  if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) {
    hangupSeen_ = true;
    return false;
  }
  return (fds[1].revents & POLLIN) != 0;
}

BOOL Device::Interrupt() {
  Lock lock(mutex_);
  if (closed_) return Closed();
  ++interruptions_;
  if (activityWaiters_ > 0) {
    Changed();
  } else {
    interruptPending_ = true;
  }
  return TRUE;
}

BOOL Device::InterruptCount(DWORD& count) {
  Lock lock(mutex_);
  if (closed_) return Closed();
  count = static_cast<DWORD>(interruptions_);
  return TRUE;
}

}  // namespace w32::posix
