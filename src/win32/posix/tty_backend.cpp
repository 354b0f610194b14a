// The terminal backend: a tty (a serial port, a USB adapter, a pty) in raw
// mode, driven through termios2 and the tty ioctls.
//
// Input is read with parity marking (PARMRK with INPCK), so damaged bytes
// and breaks arrive in band: FF 00 x is byte x received with a parity or
// framing error, FF 00 00 a break, FF FF a data byte 0xFF.  Read undoes that
// marking, across reads.  A pseudo-terminal has no line to damage a byte,
// and the line discipline passes unmarked input on several times faster, so
// its input is read as it is.
//
// Modem-line changes are counted by the driver (TIOCGICOUNT), so that a
// pulse between two looks is not lost, and notified by it (TIOCMIWAIT) to a
// watch thread; a driver without notifications (a pty, some adapters) has
// its lines sampled instead.
#include <asm/termbits.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "posix/device_backend.h"
#include "posix/interrupted.h"
#include "posix/low_latency.h"
#include "posix/modem_watch.h"
#include "posix/system_files.h"
#include "posix/system_ports.h"
#include "posix/system_reason.h"
#include "posix/terminal_facts.h"

namespace w32::posix {

namespace {

constexpr BYTE MarkByte = 0xFF;
constexpr DWORD ModemSampleMs = 10;

// Some tty requests wait for the line (a break takes the write lock), so a
// signal can interrupt any of them.
template <class... Argument>
int Ioctl(int fd, unsigned long request, Argument... argument) {
  return RetryInterrupted([&] { return ioctl(fd, request, argument...); });
}

DWORD ErrorFromErrno(int error) {
  switch (error) {
    case EIO:
    case ENXIO:
    case ENODEV:
      return ERROR_ACCESS_DENIED;
    case ENOTTY:
    case EINVAL:
      return ERROR_NOT_SUPPORTED;
    default:
      return ERROR_GEN_FAILURE;
  }
}

DWORD OpenError(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return ERROR_PRIVILEGE_NOT_HELD;
    case EBUSY:
    case EWOULDBLOCK:
      return ERROR_ACCESS_DENIED;
    default:
      return ERROR_FILE_NOT_FOUND;
  }
}

// As much of the text as fits, always with its NUL.
template <std::size_t Size>
void CopyText(char (&field)[Size], const std::string& text) {
  std::snprintf(field, Size, "%s", text.c_str());
}

// The Win32 error of the open step `call` on `path` that has just failed,
// its errno kept as the reason.
DWORD OpenFailure(const char* call, const std::string& path) {
  const int errnum = errno;
  const DWORD error = OpenError(errnum);
  NoteSystemFailure(call, path, errnum, error);
  return error;
}

// Every byte passes unchanged: no echo, no line editing, no translation, no
// signals; the modem's carrier is ignored for opening and reading (CLOCAL).
// Damaged bytes and breaks are marked when `marked`.
void MakeRaw(termios2& t, bool marked) {
  t.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY |
                 IMAXBEL | IUCLC | INPCK | PARMRK);
  if (marked) t.c_iflag |= INPCK | PARMRK;
  t.c_oflag = 0;
  t.c_lflag = 0;
  t.c_cflag |= CREAD | CLOCAL;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

tcflag_t SizeFlag(BYTE byteSize) {
  switch (byteSize) {
    case 5:
      return CS5;
    case 6:
      return CS6;
    case 7:
      return CS7;
    default:
      return CS8;
  }
}

BYTE ByteSizeOf(tcflag_t cflag) {
  switch (cflag & CSIZE) {
    case CS5:
      return 5;
    case CS6:
      return 6;
    case CS7:
      return 7;
    default:
      return 8;
  }
}

tcflag_t ParityFlags(BYTE parity) {
  switch (parity) {
    case ODDPARITY:
      return PARENB | PARODD;
    case EVENPARITY:
      return PARENB;
    case MARKPARITY:
      return PARENB | CMSPAR | PARODD;
    case SPACEPARITY:
      return PARENB | CMSPAR;
    default:
      return 0;
  }
}

BYTE ParityOf(tcflag_t cflag) {
  if (!(cflag & PARENB)) return NOPARITY;
  if (cflag & CMSPAR) return (cflag & PARODD) ? MARKPARITY : SPACEPARITY;
  return (cflag & PARODD) ? ODDPARITY : EVENPARITY;
}

constexpr int WatchedLines = TIOCM_CTS | TIOCM_DSR | TIOCM_CD | TIOCM_RNG;

bool LinesMoved(const serial_icounter_struct& a, const serial_icounter_struct& b) {
  return a.cts != b.cts || a.dsr != b.dsr || a.dcd != b.dcd || a.rng != b.rng;
}

// The watch thread's wait, on a descriptor of its own: a thread left to end
// by itself must not reach a descriptor number reused after the close.
class LineWait {
 public:
  LineWait(int fd, bool counters) : fd_(fd), counters_(counters) {
    if (counters_) counters_ = Ioctl(fd_, TIOCGICOUNT, &mark_) == 0;
  }
  ~LineWait() { close(fd_); }
  LineWait(const LineWait&) = delete;
  LineWait& operator=(const LineWait&) = delete;

  // TIOCMIWAIT returns on a change after it began; one between two of them
  // shows in the counters, which are compared first.
  int operator()() {
    serial_icounter_struct now{};
    if (counters_ && Ioctl(fd_, TIOCGICOUNT, &now) == 0 && LinesMoved(now, mark_)) {
      mark_ = now;
      return 0;
    }
    if (ioctl(fd_, TIOCMIWAIT, WatchedLines) != 0) return errno;
    if (counters_) Ioctl(fd_, TIOCGICOUNT, &mark_);
    return 0;
  }

 private:
  const int fd_;
  bool counters_;
  serial_icounter_struct mark_{};
};

class TtyBackend final : public DeviceBackend {
 public:
  TtyBackend(int fd, std::string path, bool exclusive, bool pseudo, LowLatency lowLatency,
             DeviceEvents& events)
      : fd_(fd),
        path_(std::move(path)),
        exclusive_(exclusive),
        pseudo_(pseudo),
        lowLatency_(lowLatency),
        events_(events) {
    int lines = 0;
    hasModemLines_ = Ioctl(fd_, TIOCMGET, &lines) == 0;
    hasCounters_ = Ioctl(fd_, TIOCGICOUNT, &counts_) == 0;
    lineCounts_ = counts_;
  }

  ~TtyBackend() override {
    watch_.reset();
    // The exclusive flag outlives this descriptor while others hold the tty.
    if (exclusive_) Ioctl(fd_, TIOCNXCL);
    // The driver is left as it was found, unless another open still uses it
    // (it holds its shared lock).
    if (lowLatency_.turnedOn &&
        RetryInterrupted([&] { return flock(fd_, LOCK_EX | LOCK_NB); }) == 0)
      ReleaseLowLatency(fd_);
    close(fd_);
  }

  DWORD MakeRawKeepingLineFormat() {
    termios2 t{};
    if (Ioctl(fd_, TCGETS2, &t) != 0) return Failure("ioctl TCGETS2");
    MakeRaw(t, !pseudo_);
    if (Ioctl(fd_, TCSETS2, &t) != 0) return Failure("ioctl TCSETS2");
    Remember(t);
    return ERROR_SUCCESS;
  }

  int PollDescriptor() const override { return fd_; }

  DWORD Read(RxChar* chars, std::size_t capacity, std::size_t& count) override {
    count = 0;
    // What ReadBytes left from its last read goes first; a raw byte yields
    // at most one character.
    while (!pending_.empty() && count < capacity) {
      const std::size_t take = std::min(capacity - count, pending_.size());
      DecodeAll(reinterpret_cast<const BYTE*>(pending_.data()), take, chars, count);
      pending_.erase(0, take);
    }
    if (count == capacity) return ERROR_SUCCESS;
    BYTE raw[4096];
    // Each raw byte yields at most one character; marks yield none, so a
    // full read is followed by another until fewer characters than there is
    // room for means that nothing more is there.
    for (;;) {
      std::size_t want = std::min(capacity - count, sizeof raw);
      ssize_t got = RetryInterrupted([&] { return read(fd_, raw, want); });
      if (got == 0) return count > 0 ? ERROR_SUCCESS : HungUp();
      if (got < 0) return errno == EAGAIN || count > 0 ? ERROR_SUCCESS : Failure("read");
      DecodeAll(raw, static_cast<std::size_t>(got), chars, count);
      if (static_cast<std::size_t>(got) < want || count == capacity) return ERROR_SUCCESS;
    }
  }

  // The kernel's bytes go straight to the caller; from the first mark on,
  // they wait for Read.
  DWORD ReadBytes(BYTE* bytes, std::size_t capacity, std::size_t& count, bool& marked) override {
    count = 0;
    marked = state_ != Mark::None || !pending_.empty();
    if (marked || capacity == 0) return ERROR_SUCCESS;
    const ssize_t got = RetryInterrupted([&] { return read(fd_, bytes, capacity); });
    if (got == 0) return HungUp();
    if (got < 0) return errno == EAGAIN ? ERROR_SUCCESS : Failure("read");
    const void* mark =
        pseudo_ ? nullptr : std::memchr(bytes, MarkByte, static_cast<std::size_t>(got));
    count = mark ? static_cast<std::size_t>(static_cast<const BYTE*>(mark) - bytes)
                 : static_cast<std::size_t>(got);
    if (mark) {
      pending_.assign(reinterpret_cast<const char*>(bytes) + count, got - count);
      marked = true;
    }
    return ERROR_SUCCESS;
  }

  DWORD Write(const BYTE* data, std::size_t size, std::size_t& written) override {
    written = 0;
    if (size == 0) return ERROR_SUCCESS;
    ssize_t n = RetryInterrupted([&] { return write(fd_, data, size); });
    if (n < 0) return errno == EAGAIN ? ERROR_SUCCESS : Failure("write");
    written = static_cast<std::size_t>(n);
    if (n > 0) outputEmpty_ = false;
    return ERROR_SUCCESS;
  }

  DWORD QueueCounts(DWORD& received, DWORD& unsent) override {
    int in = 0;
    if (Ioctl(fd_, TIOCINQ, &in) != 0) return Failure("ioctl TIOCINQ");
    received = static_cast<DWORD>(in + pending_.size());
    return UnsentCount(unsent);
  }

  // A pty's driver queues nothing to send (what is written is in the far
  // end's input at once), so only a line is asked.
  DWORD UnsentCount(DWORD& unsent) override {
    unsent = 0;
    if (outputEmpty_ || pseudo_) return ERROR_SUCCESS;
    int out = 0;
    if (Ioctl(fd_, TIOCOUTQ, &out) != 0) return ErrorFromErrno(errno);
    unsent = static_cast<DWORD>(out);
    outputEmpty_ = exclusive_ && out == 0;
    return ERROR_SUCCESS;
  }

  DWORD Apply(const DCB& dcb) override {
    // Linux has no DSR-driven output flow control nor RTS toggling.
    if (dcb.fOutxDsrFlow || dcb.fDtrControl == DTR_CONTROL_HANDSHAKE ||
        dcb.fRtsControl == RTS_CONTROL_TOGGLE)
      return ERROR_INVALID_PARAMETER;
    termios2 t{};
    if (Ioctl(fd_, TCGETS2, &t) != 0) return Failure("ioctl TCGETS2");
    MakeRaw(t, !pseudo_);
    t.c_cflag &=
        ~(CBAUD | (CBAUD << IBSHIFT) | CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t.c_cflag |= BOTHER | SizeFlag(dcb.ByteSize) | ParityFlags(dcb.Parity);
    if (dcb.StopBits != ONESTOPBIT) t.c_cflag |= CSTOPB;
    if (dcb.fOutxCtsFlow || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE) t.c_cflag |= CRTSCTS;
    t.c_ispeed = t.c_ospeed = dcb.BaudRate;
    t.c_iflag &= ~(IXON | IXOFF);
    if (dcb.fOutX) t.c_iflag |= IXON;
    if (dcb.fInX) t.c_iflag |= IXOFF;
    t.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
    t.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
    // The driver's refusal is a setting it cannot do, whatever its errno.
    if (Ioctl(fd_, TCSETS2, &t) != 0) {
      NoteSystemFailure(("ioctl TCSETS2 (" + std::to_string(dcb.BaudRate) + " baud)").c_str(),
                        path_, errno, ERROR_INVALID_PARAMETER);
      return ERROR_INVALID_PARAMETER;
    }
    Remember(t);
    if (dcb.fRtsControl != RTS_CONTROL_HANDSHAKE)
      SetLine(TIOCM_RTS, dcb.fRtsControl == RTS_CONTROL_ENABLE);
    SetLine(TIOCM_DTR, dcb.fDtrControl == DTR_CONTROL_ENABLE);
    return ERROR_SUCCESS;
  }

  DWORD ReadBack(DCB& dcb) override {
    termios2 t{};
    if (Ioctl(fd_, TCGETS2, &t) != 0) return Failure("ioctl TCGETS2");
    dcb.BaudRate = t.c_ospeed;
    dcb.ByteSize = ByteSizeOf(t.c_cflag);
    dcb.Parity = ParityOf(t.c_cflag);
    dcb.StopBits = !(t.c_cflag & CSTOPB) ? ONESTOPBIT
                   : dcb.ByteSize == 5   ? ONE5STOPBITS
                                         : TWOSTOPBITS;
    bool hardwareFlow = (t.c_cflag & CRTSCTS) != 0;
    dcb.fOutxCtsFlow = hardwareFlow;
    if (hardwareFlow)
      dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    else if (dcb.fRtsControl == RTS_CONTROL_HANDSHAKE)
      dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fOutxDsrFlow = 0;
    dcb.fOutX = (t.c_iflag & IXON) != 0;
    dcb.fInX = (t.c_iflag & IXOFF) != 0;
    dcb.XonChar = static_cast<char>(t.c_cc[VSTART]);
    dcb.XoffChar = static_cast<char>(t.c_cc[VSTOP]);
    return ERROR_SUCCESS;
  }

  DWORD ModemStatus(DWORD& status) override {
    int lines = 0;
    if (Ioctl(fd_, TIOCMGET, &lines) != 0) return Failure("ioctl TIOCMGET");
    status = ((lines & TIOCM_CTS) ? MS_CTS_ON : 0) | ((lines & TIOCM_DSR) ? MS_DSR_ON : 0) |
             ((lines & TIOCM_RNG) ? MS_RING_ON : 0) | ((lines & TIOCM_CAR) ? MS_RLSD_ON : 0);
    return ERROR_SUCCESS;
  }

  DWORD ModemSampleIntervalMs() const override {
    return hasModemLines_ && !(watch_ && watch_->Active()) ? ModemSampleMs : 0;
  }

  // Tried once: a driver without notifications, a signal the application
  // has taken or a thread the system refuses leave the lines sampled.
  void WatchModemLines() override {
    if (!hasModemLines_ || watchTried_) return;
    watchTried_ = true;
    const int fd = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return;
    std::shared_ptr<LineWait> wait;
    try {
      wait = std::make_shared<LineWait>(fd, hasCounters_);
      watch_ = ModemWatch::Start([wait] { return (*wait)(); }, [this] { events_.Wake(); });
    } catch (const std::bad_alloc&) {
      if (!wait) close(fd);  // a wait made closes it itself
    }
  }

  DWORD TakeLineChanges(DWORD& events) override {
    events = 0;
    serial_icounter_struct now{};
    if (!hasCounters_ || Ioctl(fd_, TIOCGICOUNT, &now) != 0) return ERROR_NOT_SUPPORTED;
    events = (now.cts != lineCounts_.cts ? EV_CTS : 0) | (now.dsr != lineCounts_.dsr ? EV_DSR : 0) |
             (now.dcd != lineCounts_.dcd ? EV_RLSD : 0) |
             (now.rng != lineCounts_.rng ? EV_RING : 0);
    lineCounts_ = now;
    return ERROR_SUCCESS;
  }

  DWORD Escape(DWORD function) override {
    switch (function) {
      case SETRTS:
      case CLRRTS:
        return SetLine(TIOCM_RTS, function == SETRTS);
      case SETDTR:
      case CLRDTR:
        return SetLine(TIOCM_DTR, function == SETDTR);
      case SETBREAK:
        return Command(TIOCSBRK, 0);
      case CLRBREAK:
        return Command(TIOCCBRK, 0);
      case SETXON:
        return Command(TCXONC, TCOON);
      case SETXOFF:
        return Command(TCXONC, TCOOFF);
      default:
        return ERROR_INVALID_PARAMETER;
    }
  }

  // What is written to a pty is in its far end's input at once, however
  // late that end reads it: a pty holds no unsent bytes, and flushing its
  // output would discard bytes that have left the port.
  DWORD Purge(bool received, bool unsent) override {
    if (pseudo_) unsent = false;
    if (received) {
      state_ = Mark::None;
      pending_.clear();
    }
    if (!received && !unsent) return ERROR_SUCCESS;
    const DWORD error = Command(TCFLSH, received && unsent ? TCIOFLUSH
                                        : received         ? TCIFLUSH
                                                           : TCOFLUSH);
    if (error == ERROR_SUCCESS && unsent) outputEmpty_ = exclusive_;
    return error;
  }

  DWORD DrainTime(DWORD& ms) override {
    DWORD out = 0;
    if (DWORD error = UnsentCount(out)) return error;
    std::uint64_t rate = baudRate_ ? baudRate_ : 9600;
    ms = out == 0
             ? 0
             : static_cast<DWORD>(static_cast<std::uint64_t>(out) * bitsPerChar_ * 1000 / rate + 1);
    return ERROR_SUCCESS;
  }

  DWORD TakeErrors(DWORD& errors) override {
    errors = 0;
    serial_icounter_struct now{};
    if (!hasCounters_ || Ioctl(fd_, TIOCGICOUNT, &now) != 0) return ERROR_SUCCESS;
    if (now.overrun != counts_.overrun) errors |= CE_OVERRUN;
    if (now.buf_overrun != counts_.buf_overrun) errors |= CE_RXOVER;
    if (now.frame != counts_.frame) errors |= CE_FRAME;
    if (now.parity != counts_.parity) errors |= CE_RXPARITY;
    if (now.brk != counts_.brk) errors |= CE_BREAK;
    counts_ = now;
    return ERROR_SUCCESS;
  }

  DWORD Control(DWORD code, const void*, DWORD, void* out, DWORD outSize,
                DWORD& returned) override {
    returned = 0;
    if (code == IOCTL_TERMINAL_GET_IDENTITY) return Identify(out, outSize, returned);
    if (code != IOCTL_TERMINAL_GET_LOW_LATENCY) return ERROR_INVALID_FUNCTION;
    if (out == nullptr || outSize < sizeof(DWORD)) return ERROR_INSUFFICIENT_BUFFER;
    const DWORD inEffect = lowLatency_.inEffect ? 1 : 0;
    std::memcpy(out, &inEffect, sizeof inEffect);
    returned = sizeof inEffect;
    return ERROR_SUCCESS;
  }

 private:
  enum class Mark { None, Escape, Error };

  // Asked of the system when someone wants to know, not at every open: a
  // search opens every port, and this reads several files per port.
  DWORD Identify(void* out, DWORD outSize, DWORD& returned) const {
    if (out == nullptr || outSize < sizeof(TERMINAL_IDENTITY)) return ERROR_INSUFFICIENT_BUFFER;
    struct stat info {};
    if (fstat(fd_, &info) != 0) return Failure("fstat");
    const TerminalIdentity system = IdentifyTerminal(info.st_rdev);
    TERMINAL_IDENTITY identity{};
    CopyText(identity.DevicePath, ResolvedPath(path_).value_or(path_));
    CopyText(identity.SerialById, system.serialById);
    if (system.usb) {
      identity.UsbDevice = 1;
      identity.VendorId = static_cast<WORD>(system.usb->vendorId);
      identity.ProductId = static_cast<WORD>(system.usb->productId);
      CopyText(identity.SerialNumber, system.usb->serialNumber);
      CopyText(identity.Product, system.usb->product);
      CopyText(identity.Manufacturer, system.usb->manufacturer);
    }
    std::memcpy(out, &identity, sizeof identity);
    returned = sizeof identity;
    return ERROR_SUCCESS;
  }

  // Runs of unmarked bytes, the common case, are copied without going
  // through the decoder byte by byte.
  void DecodeAll(const BYTE* raw, std::size_t size, RxChar* chars, std::size_t& count) {
    std::size_t i = 0;
    if (pseudo_) {
      for (; i < size; ++i) chars[count++] = {raw[i], 0};
      return;
    }
    while (i < size) {
      if (state_ == Mark::None) {
        const void* mark = std::memchr(raw + i, MarkByte, size - i);
        const std::size_t end =
            mark ? static_cast<std::size_t>(static_cast<const BYTE*>(mark) - raw) : size;
        for (; i < end; ++i) chars[count++] = {raw[i], 0};
        if (i == size) return;
      }
      Decode(raw[i++], chars, count);
    }
  }

  void Decode(BYTE byte, RxChar* chars, std::size_t& count) {
    switch (state_) {
      case Mark::None:
        if (byte == MarkByte)
          state_ = Mark::Escape;
        else
          chars[count++] = {byte, 0};
        return;
      case Mark::Escape:
        // FF FF is a data byte 0xFF; the kernel marks nothing else but FF 00.
        state_ = byte == 0 ? Mark::Error : Mark::None;
        if (byte != 0) chars[count++] = {byte, 0};
        return;
      case Mark::Error:
        state_ = Mark::None;
        chars[count++] = {byte, byte == 0 ? CE_BREAK : damagedError_};
        return;
    }
  }

  void Remember(const termios2& t) {
    baudRate_ = t.c_ospeed;
    bool parity = (t.c_cflag & PARENB) != 0;
    bitsPerChar_ = 1 + ByteSizeOf(t.c_cflag) + (parity ? 1 : 0) + ((t.c_cflag & CSTOPB) ? 2 : 1);
    // Without a parity bit only framing errors can mark a byte.
    damagedError_ = parity ? CE_RXPARITY : CE_FRAME;
  }

  // A device without modem lines (a pty) cannot drive one: ERROR_NOT_SUPPORTED.
  // Line settings programmed as a whole (SetCommState) do not look at it.
  DWORD SetLine(int line, bool on) {
    return Ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &line) == 0 ? ERROR_SUCCESS
                                                            : Failure("ioctl TIOCMBIS/TIOCMBIC");
  }

  DWORD Command(unsigned long request, int argument) {
    return Ioctl(fd_, request, argument) == 0 ? ERROR_SUCCESS : Failure("ioctl");
  }

  // The Win32 error of the system call `call` that has just failed, its
  // errno kept as the reason.
  DWORD Failure(const char* call) const {
    const int errnum = errno;
    const DWORD error = ErrorFromErrno(errnum);
    NoteSystemFailure(call, path_, errnum, error);
    return error;
  }

  DWORD HungUp() const {
    NoteSystemReason("read " + path_ + ": end of file, the device hung up", ERROR_ACCESS_DENIED);
    return ERROR_ACCESS_DENIED;
  }

  const int fd_;
  const std::string path_;
  const bool exclusive_;
  const bool pseudo_;  // a pty: its input arrives unmarked, its output is never queued
  const LowLatency lowLatency_;
  DeviceEvents& events_;
  // The transmit queue was found empty and nothing was written since: only
  // this descriptor writes to a terminal it holds exclusively, so the
  // queue stays empty until the next write and need not be asked again.
  bool outputEmpty_ = false;
  bool hasModemLines_ = false;
  bool hasCounters_ = false;
  serial_icounter_struct counts_{};      // as TakeErrors last saw them
  serial_icounter_struct lineCounts_{};  // as TakeLineChanges last saw them
  bool watchTried_ = false;
  std::unique_ptr<ModemWatch> watch_;
  Mark state_ = Mark::None;
  std::string pending_;  // raw bytes read by ReadBytes from a mark on, not yet decoded
  DWORD baudRate_ = 0;
  unsigned bitsPerChar_ = 10;
  DWORD damagedError_ = CE_FRAME;
};

}  // namespace

namespace {

DWORD Refuse(const std::string& path, const std::string& refusal) {
  NoteOpenRefusal(path + " " + refusal);
  NoteSystemReason(path + " " + refusal, ERROR_FILE_NOT_FOUND);
  return ERROR_FILE_NOT_FOUND;
}

}  // namespace

DWORD StatDeviceFile(const std::string& path, struct stat& info) {
  if (stat(path.c_str(), &info) != 0) return OpenFailure("stat", path);
  if (!S_ISCHR(info.st_mode)) return Refuse(path, "is not a terminal");
  return ERROR_SUCCESS;
}

DWORD JudgeDeviceFile(const std::string& path, bool mapped, struct stat& info, bool& pseudo) {
  if (DWORD error = StatDeviceFile(path, info)) return error;
  const TerminalJudgement judgement = JudgeTerminal(path, info.st_rdev, mapped);
  if (judgement.refusal) return Refuse(path, *judgement.refusal);
  pseudo = judgement.pseudo;
  return ERROR_SUCCESS;
}

DWORD OpenTtyBackend(const std::string& path, bool exclusive, bool mapped, DeviceEvents& events,
                     std::unique_ptr<DeviceBackend>& backend) {
  // Only terminals a port may use are opened; anything else is refused
  // before it is opened, since opening alone can change a device (a FIFO
  // blocks, a watchdog starts counting, a console is switched to raw mode).
  struct stat info {};
  bool pseudo = false;
  if (DWORD error = JudgeDeviceFile(path, mapped, info, pseudo)) return error;
  int fd = RetryInterrupted(
      [&] { return open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
  if (fd < 0) return OpenFailure("open", path);
  // The device judged, not another one put in its place meanwhile.
  struct stat opened {};
  if (fstat(fd, &opened) != 0 || !S_ISCHR(opened.st_mode) || opened.st_rdev != info.st_rdev ||
      !isatty(fd)) {
    close(fd);
    NoteSystemReason(path + " changed while it was opened", ERROR_FILE_NOT_FOUND);
    return ERROR_FILE_NOT_FOUND;
  }
  // flock is what keeps other processes out: TIOCEXCL does not stop root.
  if (RetryInterrupted([&] { return flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB); }) != 0) {
    const bool held = errno == EWOULDBLOCK;
    const DWORD error = OpenFailure("flock", path);
    if (held) NoteSystemReason(path + " is held by another open of it (flock)", error);
    close(fd);
    return error;
  }
  if (exclusive && Ioctl(fd, TIOCEXCL) != 0) exclusive = false;
  auto tty =
      std::make_unique<TtyBackend>(fd, path, exclusive, pseudo, RequestLowLatency(fd), events);
  if (DWORD error = tty->MakeRawKeepingLineFormat()) return error;
  backend = std::move(tty);
  return ERROR_SUCCESS;
}

}  // namespace w32::posix
