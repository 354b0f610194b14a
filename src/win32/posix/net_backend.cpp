// The network backend: a serial port on another machine, reached over TCP
// through a port server.  rfc2217:// speaks Telnet with the com port control
// option, so line settings, modem lines, breaks and line errors travel too;
// tcp:// passes raw bytes only, and the port keeps whatever line settings the
// server gave it.
//
// The socket is the descriptor the device object polls.  What arrives is
// decoded as it is read: data into the received queue, the server's answers
// into the settings it reports, notifications into modem lines, line errors
// and breaks.  Requests the server must answer (a setting, a break, a purge)
// wait for the answer for a bounded time, taking in whatever else arrives
// meanwhile.  Outgoing commands and the second half of an escaped 0xFF that
// did not fit into the socket wait in a small buffer that goes out before
// any further data.  A server that breaks the framing, floods commands that
// are never read, or closes the connection ends the connection: from then
// on every request fails with ERROR_ACCESS_DENIED, as for a vanished device.
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <type_traits>
#include <utility>

#include "posix/com_port_option.h"
#include "posix/device_backend.h"
#include "posix/net_address.h"
#include "posix/system_reason.h"
#include "posix/telnet_codec.h"
#include "posix/timing.h"

namespace w32::posix {

namespace {

using comport::Setting;
using comport::SettingCount;

constexpr std::chrono::milliseconds ConnectTime{5000};
constexpr std::chrono::milliseconds AnswerTime{3000};
// A server still letting its last client go (ser2net, for a moment after a
// close) takes a connection and ends it without a word; an open tries again
// for this long before it reports that.
constexpr std::chrono::milliseconds TurnedAwayTime{2000};
constexpr std::chrono::milliseconds LongestRetryPause{200};
// Commands waiting for room in the socket; a server that lets more pile up
// does not read what it is sent.
constexpr std::size_t MaxOwed = 64 * 1024;
// Data taken in while an answer is awaited.
constexpr std::size_t MaxReceived = 1 << 20;
constexpr std::size_t ChunkSize = 4096;

// Modem lines and line errors the server is asked to report.
constexpr BYTE LineStateMask =
    comport::LineBreak | comport::LineFrameError | comport::LineParityError | comport::LineOverrun;
constexpr BYTE ModemStateMask = 0xFF;

// A poll time-out that ends at `until` (rounded up).
int MsUntil(Clock::time_point until) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
  return static_cast<int>(std::clamp<std::int64_t>(left, 0, 1 << 30));
}

// A failed connection is told on the standard error, and kept as the reason
// of the error it ends the open with.
DWORD Report(const std::string& mapping, const std::string& reason, DWORD error) {
  std::fprintf(stderr, "tessel: %s: %s\n", mapping.c_str(), reason.c_str());
  KeepSystemReason("connect " + mapping + ": " + reason, error);
  return error;
}

// A lost peer is noticed within about half a minute even while idle or
// while sent data goes unacknowledged.
void TuneSocket(int fd) {
  const int one = 1;
  const int idle = 10;
  const int interval = 5;
  const int count = 3;
  const unsigned userTimeoutMs = 30000;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeoutMs, sizeof userTimeoutMs);
}

// One attempt at `info` until `deadline`: the connected socket, or -1 with
// errno set.
int ConnectOne(const addrinfo& info, Clock::time_point deadline) {
  const int fd =
      socket(info.ai_family, info.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, info.ai_protocol);
  if (fd < 0) return -1;
  int error = 0;
  if (connect(fd, info.ai_addr, info.ai_addrlen) != 0) {
    error = errno;
    if (error == EINPROGRESS || error == EINTR) {
      pollfd p{fd, POLLOUT, 0};
      int ready = 0;
      do {
        ready = poll(&p, 1, MsUntil(deadline));
      } while (ready < 0 && errno == EINTR);
      socklen_t size = sizeof error;
      if (ready == 0)
        error = ETIMEDOUT;
      else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        error = errno;
    }
  }
  if (error != 0) {
    close(fd);
    errno = error;
    return -1;
  }
  TuneSocket(fd);
  return fd;
}

// A connected socket to `address`, or -1 with the reason.
int Connect(const NetAddress& address, std::string& reason) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  if (int error = getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &found)) {
    reason = "cannot resolve host " + address.host + ": " + gai_strerror(error);
    return -1;
  }
  const auto deadline = Clock::now() + ConnectTime;
  int fd = -1;
  int error = 0;
  for (addrinfo* info = found; info != nullptr && fd < 0; info = info->ai_next) {
    fd = ConnectOne(*info, deadline);
    if (fd < 0) error = errno;
  }
  freeaddrinfo(found);
  if (fd < 0)
    reason = error == ETIMEDOUT ? "no answer from the server" : std::string(std::strerror(error));
  return fd;
}

class NetBackend final : public DeviceBackend, private telnet::Sink {
 public:
  NetBackend(int fd, bool comPortControl) : fd_(fd), comPort_(comPortControl) {
    format_ = comport::FormatOf(DefaultDcb());
  }
  ~NetBackend() override { close(fd_); }
  NetBackend(const NetBackend&) = delete;
  NetBackend& operator=(const NetBackend&) = delete;

  // Negotiates the options and asks for the port's settings; the reason
  // when the server does not take part.
  DWORD Start(std::string& reason);
  // After a failed Start: the server ended the connection and said nothing.
  bool EndedSilently() const { return gone_ && breach_.empty() && ServerWords().empty(); }

  int PollDescriptor() const override { return fd_; }
  DWORD Read(RxChar* chars, std::size_t capacity, std::size_t& count) override;
  DWORD Write(const BYTE* data, std::size_t size, std::size_t& written) override;
  DWORD QueueCounts(DWORD& received, DWORD& unsent) override;
  DWORD Apply(const DCB& dcb) override;
  DWORD ReadBack(DCB& dcb) override;
  DWORD ModemStatus(DWORD& status) override;
  DWORD ModemSampleIntervalMs() const override { return 0; }
  DWORD Escape(DWORD function) override;
  DWORD Purge(bool received, bool unsent) override;
  DWORD DrainTime(DWORD& ms) override;
  DWORD TakeErrors(DWORD& errors) override;
  DWORD Control(DWORD, const void*, DWORD, void*, DWORD, DWORD& returned) override {
    returned = 0;
    return ERROR_INVALID_FUNCTION;
  }

 private:
  // What is known of a Telnet option on each side.
  struct OptionState {
    bool ours = false;         // we do it (WILL agreed)
    bool oursAsked = false;    // we offered it, no answer yet
    bool theirs = false;       // the server does it (DO agreed)
    bool theirsAsked = false;  // we asked for it, no answer yet
    bool refused = false;      // our offer was declined
  };
  struct Answer {
    bool given = false;
    DWORD value = 0;
  };

  void Data(const BYTE* data, std::size_t size) override;
  void Negotiation(BYTE verb, BYTE option) override;
  void Subnegotiation(BYTE option, const BYTE* payload, std::size_t size) override;
  void ComPortAnswer(BYTE command, const BYTE* value, std::size_t size);

  static bool OursWanted(BYTE option, bool comPort) {
    return option == telnet::OptionBinary || option == telnet::OptionSuppressGoAhead ||
           (comPort && option == telnet::OptionComPort);
  }
  static bool TheirsWanted(BYTE option) {
    return option == telnet::OptionBinary || option == telnet::OptionSuppressGoAhead;
  }

  void Offer(BYTE verb, BYTE option);
  void Send(BYTE command, DWORD value, bool wide = false);
  void Request(Setting setting, BYTE command, DWORD value, bool wide = false);
  DWORD Answered(Setting setting) const { return answers_[static_cast<int>(setting)].value; }
  DWORD AwaitAnswers(std::initializer_list<Setting> settings);
  DWORD AwaitAnswers(const std::array<bool, SettingCount>& settings);
  template <class Done>
  DWORD AwaitUntil(Done done, Clock::time_point deadline);
  DWORD SendOwed();
  DWORD TakeIn(std::size_t most);
  DWORD Deliver(RxChar* chars, std::size_t capacity, std::size_t& count);
  DWORD Lose(std::string breach = {});
  std::string ServerWords() const;
  DWORD SendFormat(const comport::LineFormat& wanted, comport::LineFormat& got);
  DWORD ApplyFormat(const comport::LineFormat& wanted);
  DWORD SetLine(Setting setting, BYTE value);

  const int fd_;
  const bool comPort_;
  bool gone_ = false;
  std::string breach_;  // how the server broke the protocol, when it did
  telnet::Decoder decoder_;
  std::array<OptionState, 256> options_{};
  std::vector<BYTE> owed_;     // encoded bytes not yet in the socket
  std::vector<BYTE> scratch_;  // encoding of a write
  std::vector<RxChar> received_;
  std::size_t receivedHead_ = 0;
  std::array<Answer, SettingCount> answers_{};
  comport::LineFormat format_{};  // what the port has, as far as known
  std::optional<DWORD> modem_;
  DWORD errors_ = 0;
  bool discarding_ = false;  // input up to a purge's answer is dropped
  bool held_ = false;        // SETXOFF: transmission stopped here
  bool suspended_ = false;   // the server asked us to stop sending
};

// --- the received stream ----------------------------------------------------

void NetBackend::Data(const BYTE* data, std::size_t size) {
  if (discarding_) return;
  for (std::size_t i = 0; i < size; ++i) received_.push_back({data[i], 0});
}

void NetBackend::Offer(BYTE verb, BYTE option) {
  telnet::AppendNegotiation(owed_, verb, option);
}

// Agrees to what we want and declines the rest; answers only changes, so
// two peers never answer each other for ever.
void NetBackend::Negotiation(BYTE verb, BYTE option) {
  OptionState& state = options_[option];
  switch (verb) {
    case telnet::Do:
      if (!OursWanted(option, comPort_)) {
        Offer(telnet::Wont, option);
      } else if (!state.ours) {
        if (!state.oursAsked) Offer(telnet::Will, option);
        state.ours = true;
      }
      state.oursAsked = false;
      break;
    case telnet::Dont:
      if (state.ours) Offer(telnet::Wont, option);
      state.refused = state.ours || state.oursAsked;
      state.ours = state.oursAsked = false;
      break;
    case telnet::Will:
      if (!TheirsWanted(option)) {
        Offer(telnet::Dont, option);
      } else if (!state.theirs) {
        if (!state.theirsAsked) Offer(telnet::Do, option);
        state.theirs = true;
      }
      state.theirsAsked = false;
      break;
    case telnet::Wont:
      if (state.theirs) Offer(telnet::Dont, option);
      state.theirs = state.theirsAsked = false;
      break;
    default:
      break;
  }
}

void NetBackend::Subnegotiation(BYTE option, const BYTE* payload, std::size_t size) {
  if (option != telnet::OptionComPort || !comPort_ || size == 0) return;
  if (payload[0] < comport::ServerOffset) return;
  ComPortAnswer(static_cast<BYTE>(payload[0] - comport::ServerOffset), payload + 1, size - 1);
}

// The server's answers and notifications; a malformed one is ignored.
void NetBackend::ComPortAnswer(BYTE command, const BYTE* value, std::size_t size) {
  auto answer = [&](Setting setting, DWORD v) { answers_[static_cast<int>(setting)] = {true, v}; };
  if (command == comport::SetBaudRate && size == 4) {
    const DWORD rate =
        DWORD{value[0]} << 24 | DWORD{value[1]} << 16 | DWORD{value[2]} << 8 | value[3];
    answer(Setting::BaudRate, rate);
    return;
  }
  if (size != 1) return;
  const BYTE v = value[0];
  switch (command) {
    case comport::SetDataSize:
      return answer(Setting::DataSize, v);
    case comport::SetParity:
      return answer(Setting::Parity, v);
    case comport::SetStopSize:
      return answer(Setting::StopSize, v);
    case comport::SetControl:
      if (auto setting = comport::ControlSetting(v)) answer(*setting, v);
      return;
    case comport::NotifyLineState:
      errors_ |= comport::LineErrorsOf(v);
      if ((v & comport::LineBreak) && !discarding_) received_.push_back({0, CE_BREAK});
      return;
    case comport::NotifyModemState:
      modem_ = comport::ModemStatusOf(v);
      return;
    case comport::FlowControlSuspend:
    case comport::FlowControlResume:
      suspended_ = command == comport::FlowControlSuspend;
      return;
    case comport::PurgeData:
      discarding_ = false;
      return answer(Setting::Purge, v);
    default:
      return;
  }
}

// Reads and decodes at most `most` bytes that are there now.
DWORD NetBackend::TakeIn(std::size_t most) {
  BYTE raw[ChunkSize];
  while (most > 0 && !gone_) {
    const ssize_t got = recv(fd_, raw, std::min(most, sizeof raw), MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return ERROR_SUCCESS;
    if (got <= 0) return Lose();
    const auto size = static_cast<std::size_t>(got);
    if (comPort_) {
      if (!decoder_.Feed(raw, size, *this)) return Lose("the server sent " + decoder_.Breach());
    } else {
      Data(raw, size);
    }
    if (owed_.size() > MaxOwed) return Lose("the server does not read what it is sent");
    most -= size;
    if (size < sizeof raw) return ERROR_SUCCESS;
  }
  return gone_ ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
}

// The connection cannot go on: the peer closed it or broke the protocol.
DWORD NetBackend::Lose(std::string breach) {
  if (!gone_) {
    shutdown(fd_, SHUT_RDWR);
    breach_ = std::move(breach);
  }
  gone_ = true;
  return ERROR_ACCESS_DENIED;
}

DWORD NetBackend::Deliver(RxChar* chars, std::size_t capacity, std::size_t& count) {
  const std::size_t take = std::min(capacity - count, received_.size() - receivedHead_);
  std::copy_n(received_.begin() + static_cast<std::ptrdiff_t>(receivedHead_), take, chars + count);
  count += take;
  receivedHead_ += take;
  if (receivedHead_ == received_.size()) {
    received_.clear();
    receivedHead_ = 0;
  }
  return ERROR_SUCCESS;
}

DWORD NetBackend::Read(RxChar* chars, std::size_t capacity, std::size_t& count) {
  count = 0;
  if (!gone_) SendOwed();
  Deliver(chars, capacity, count);
  // Each raw byte yields at most one character, so what is read fits.
  while (count < capacity && !gone_) {
    const std::size_t before = count;
    TakeIn(std::min(capacity - count, ChunkSize));
    Deliver(chars, capacity, count);
    if (count == before) break;
  }
  return count == 0 && gone_ ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
}

// --- sending ----------------------------------------------------------------

DWORD NetBackend::SendOwed() {
  while (!owed_.empty()) {
    const ssize_t sent = send(fd_, owed_.data(), owed_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0) return errno == EAGAIN || errno == EINTR ? ERROR_SUCCESS : Lose();
    owed_.erase(owed_.begin(), owed_.begin() + sent);
  }
  return ERROR_SUCCESS;
}

DWORD NetBackend::Write(const BYTE* data, std::size_t size, std::size_t& written) {
  written = 0;
  if (gone_ || SendOwed() != ERROR_SUCCESS) return ERROR_ACCESS_DENIED;
  if (!owed_.empty() || held_ || suspended_ || size == 0) return ERROR_SUCCESS;
  size = std::min(size, ChunkSize);
  const BYTE* wire = data;
  std::size_t wireSize = size;
  if (comPort_) {
    scratch_.clear();
    telnet::AppendEscaped(scratch_, data, size);
    wire = scratch_.data();
    wireSize = scratch_.size();
  }
  const ssize_t sent = send(fd_, wire, wireSize, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (sent < 0) return errno == EAGAIN || errno == EINTR ? ERROR_SUCCESS : Lose();
  if (!comPort_) {
    written = static_cast<std::size_t>(sent);
    return ERROR_SUCCESS;
  }
  // Back from wire bytes to data bytes; a 0xFF whose second half did not go
  // counts as written and owes that half.
  std::size_t onWire = 0;
  while (written < size && onWire < static_cast<std::size_t>(sent)) {
    onWire += data[written] == telnet::Iac ? 2 : 1;
    ++written;
  }
  if (onWire > static_cast<std::size_t>(sent)) owed_.push_back(telnet::Iac);
  return ERROR_SUCCESS;
}

DWORD NetBackend::QueueCounts(DWORD& received, DWORD& unsent) {
  if (gone_) return ERROR_ACCESS_DENIED;
  // What the socket has not sent yet; bytes on their way to the server
  // have left, as bytes on the line have left a local port.
  int queued = 0;
  if (ioctl(fd_, SIOCOUTQNSD, &queued) != 0) queued = 0;
  received = static_cast<DWORD>(received_.size() - receivedHead_);
  unsent = static_cast<DWORD>(owed_.size()) + static_cast<DWORD>(queued);
  return ERROR_SUCCESS;
}

DWORD NetBackend::DrainTime(DWORD& ms) {
  DWORD received = 0;
  DWORD unsent = 0;
  if (DWORD error =
          SendOwed() != ERROR_SUCCESS ? ERROR_ACCESS_DENIED : QueueCounts(received, unsent))
    return error;
  const std::uint64_t rate = format_.baudRate != 0 ? format_.baudRate : 9600;
  ms = unsent == 0 ? 0 : static_cast<DWORD>(std::uint64_t{unsent} * 10 * 1000 / rate + 1);
  return ERROR_SUCCESS;
}

DWORD NetBackend::TakeErrors(DWORD& errors) {
  errors = std::exchange(errors_, 0);
  return ERROR_SUCCESS;
}

// --- requests the server answers ----------------------------------------------

void NetBackend::Request(Setting setting, BYTE command, DWORD value, bool wide) {
  answers_[static_cast<int>(setting)].given = false;
  Send(command, value, wide);
}

void NetBackend::Send(BYTE command, DWORD value, bool wide) {
  BYTE payload[5] = {command};
  std::size_t size = 2;
  if (wide) {
    payload[1] = static_cast<BYTE>(value >> 24);
    payload[2] = static_cast<BYTE>(value >> 16);
    payload[3] = static_cast<BYTE>(value >> 8);
    payload[4] = static_cast<BYTE>(value);
    size = 5;
  } else {
    payload[1] = static_cast<BYTE>(value);
  }
  telnet::AppendSubnegotiation(owed_, telnet::OptionComPort, payload, size);
}

// While a request waits for its answers, what arrives is acknowledged at
// once: a server that sends its answers in several small segments without
// TCP_NODELAY (ser2net) holds each one back until the last is acknowledged,
// and a delayed acknowledgement would add 40 ms to every answer.
template <class Done>
DWORD NetBackend::AwaitUntil(Done done, Clock::time_point deadline) {
  const int one = 1;
  for (;;) {
    if (gone_ || SendOwed() != ERROR_SUCCESS) return ERROR_ACCESS_DENIED;
    if (done()) return ERROR_SUCCESS;
    setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    const bool full = received_.size() - receivedHead_ >= MaxReceived;
    pollfd p{fd_, static_cast<short>((full ? 0 : POLLIN) | (owed_.empty() ? 0 : POLLOUT)), 0};
    const int ready = poll(&p, 1, MsUntil(deadline));
    if (ready == 0) return ERROR_TIMEOUT;
    if (ready < 0 && errno != EINTR) return ERROR_GEN_FAILURE;
    if (p.revents & (POLLERR | POLLHUP)) return Lose();
    if (p.revents & POLLIN) TakeIn(ChunkSize);
  }
}

DWORD NetBackend::AwaitAnswers(const std::array<bool, SettingCount>& settings) {
  return AwaitUntil(
      [&] {
        for (int i = 0; i < SettingCount; ++i)
          if (settings[i] && !answers_[i].given) return false;
        return true;
      },
      Clock::now() + AnswerTime);
}

DWORD NetBackend::AwaitAnswers(std::initializer_list<Setting> settings) {
  std::array<bool, SettingCount> wanted{};
  for (Setting s : settings) wanted[static_cast<int>(s)] = true;
  return AwaitAnswers(wanted);
}

// What a server that turns a client away says (ser2net: "Port already in
// use"), as far as it is printable text.
std::string NetBackend::ServerWords() const {
  std::string words;
  for (std::size_t i = receivedHead_; i < received_.size() && words.size() < 80; ++i) {
    const BYTE c = received_[i].value;
    if (c >= 0x20 && c < 0x7F) words += static_cast<char>(c);
  }
  return words.empty() ? "" : " (it said: " + words + ")";
}

DWORD NetBackend::Start(std::string& reason) {
  if (!comPort_) return ERROR_SUCCESS;
  for (BYTE option : {telnet::OptionBinary, telnet::OptionSuppressGoAhead}) {
    Offer(telnet::Will, option);
    options_[option].oursAsked = true;
    Offer(telnet::Do, option);
    options_[option].theirsAsked = true;
  }
  Offer(telnet::Will, telnet::OptionComPort);
  options_[telnet::OptionComPort].oursAsked = true;
  const OptionState& comPort = options_[telnet::OptionComPort];
  DWORD error =
      AwaitUntil([&] { return comPort.ours || comPort.refused; }, Clock::now() + AnswerTime);
  if (error == ERROR_SUCCESS && comPort.refused) {
    reason = "the server does not offer port control (a raw port is tcp://)";
    return ERROR_FILE_NOT_FOUND;
  }
  if (error == ERROR_SUCCESS) {
    Send(comport::SetLineStateMask, LineStateMask);
    Send(comport::SetModemStateMask, ModemStateMask);
    Request(Setting::BaudRate, comport::SetBaudRate, 0, true);
    Request(Setting::DataSize, comport::SetDataSize, 0);
    Request(Setting::Parity, comport::SetParity, 0);
    Request(Setting::StopSize, comport::SetStopSize, 0);
    Request(Setting::OutFlow, comport::SetControl, comport::OutFlowRequest);
    error = AwaitAnswers({Setting::BaudRate, Setting::DataSize, Setting::Parity, Setting::StopSize,
                          Setting::OutFlow});
  }
  if (error != ERROR_SUCCESS) {
    reason = !gone_ ? "the server does not answer the port control negotiation"
             : breach_.empty()
                 ? "the server closed the connection during negotiation" + ServerWords()
                 : breach_ + " during negotiation";
    return ERROR_FILE_NOT_FOUND;
  }
  format_.baudRate = Answered(Setting::BaudRate);
  format_.dataSize = static_cast<BYTE>(Answered(Setting::DataSize));
  format_.parity = static_cast<BYTE>(Answered(Setting::Parity));
  format_.stopSize = static_cast<BYTE>(Answered(Setting::StopSize));
  format_.outFlow = static_cast<BYTE>(Answered(Setting::OutFlow));
  return ERROR_SUCCESS;
}

// Sends what differs from `format_` and waits for the answers; `got` is
// what the port has then.
DWORD NetBackend::SendFormat(const comport::LineFormat& wanted, comport::LineFormat& got) {
  got = format_;
  std::array<bool, SettingCount> asked{};
  auto ask = [&](DWORD current, DWORD value, Setting setting, BYTE command) {
    if (current == value) return;
    asked[static_cast<int>(setting)] = true;
    Request(setting, command, value, setting == Setting::BaudRate);
  };
  ask(got.baudRate, wanted.baudRate, Setting::BaudRate, comport::SetBaudRate);
  ask(got.dataSize, wanted.dataSize, Setting::DataSize, comport::SetDataSize);
  ask(got.parity, wanted.parity, Setting::Parity, comport::SetParity);
  ask(got.stopSize, wanted.stopSize, Setting::StopSize, comport::SetStopSize);
  ask(got.outFlow, wanted.outFlow, Setting::OutFlow, comport::SetControl);
  ask(got.inFlow, wanted.inFlow, Setting::InFlow, comport::SetControl);
  if (DWORD error = AwaitAnswers(asked)) return error;
  auto take = [&](auto& field, Setting setting) {
    if (asked[static_cast<int>(setting)])
      field = static_cast<std::remove_reference_t<decltype(field)>>(Answered(setting));
  };
  take(got.baudRate, Setting::BaudRate);
  take(got.dataSize, Setting::DataSize);
  take(got.parity, Setting::Parity);
  take(got.stopSize, Setting::StopSize);
  take(got.outFlow, Setting::OutFlow);
  take(got.inFlow, Setting::InFlow);
  return ERROR_SUCCESS;
}

// A setting answered with another value than asked (a rate the port
// rounds included) is refused: what was changed is set back, and the
// request fails as if nothing had been sent.  So does a server that does
// not answer in time.
DWORD NetBackend::ApplyFormat(const comport::LineFormat& wanted) {
  const comport::LineFormat before = format_;
  comport::LineFormat got{};
  const DWORD error = SendFormat(wanted, got);
  if (error == ERROR_ACCESS_DENIED) return error;
  if (error == ERROR_SUCCESS && got == wanted) {
    format_ = got;
    return ERROR_SUCCESS;
  }
  if (error == ERROR_SUCCESS) format_ = got;
  const std::string reason = error != ERROR_SUCCESS
                                 ? "the port server did not answer the line settings"
                             : got.baudRate != wanted.baudRate
                                 ? "the port server set " + std::to_string(got.baudRate) +
                                       " baud when asked for " + std::to_string(wanted.baudRate)
                                 : "the port server refused the line format";
  comport::LineFormat restored{};
  if (SendFormat(before, restored) == ERROR_SUCCESS) format_ = restored;
  NoteSystemReason(reason, ERROR_INVALID_PARAMETER);
  return ERROR_INVALID_PARAMETER;
}

// RTS and DTR follow the request as far as the port has them.  The answer
// is not awaited: a server whose port has no such line (a pseudo-terminal)
// gives none, and that is no failure.
DWORD NetBackend::SetLine(Setting setting, BYTE value) {
  Request(setting, comport::SetControl, value);
  return SendOwed();
}

DWORD NetBackend::Apply(const DCB& dcb) {
  if (gone_) return ERROR_ACCESS_DENIED;
  // The option has no DSR-driven output flow control nor RTS toggling.
  if (dcb.fOutxDsrFlow || dcb.fDtrControl == DTR_CONTROL_HANDSHAKE ||
      dcb.fRtsControl == RTS_CONTROL_TOGGLE)
    return ERROR_INVALID_PARAMETER;
  comport::LineFormat wanted = comport::FormatOf(dcb);
  if (!comPort_) {
    format_ = wanted;
    return ERROR_SUCCESS;
  }
  if (DWORD error = ApplyFormat(wanted)) return error;
  if (dcb.fRtsControl != RTS_CONTROL_HANDSHAKE) {
    const BYTE rts = dcb.fRtsControl == RTS_CONTROL_ENABLE ? comport::RtsOn : comport::RtsOff;
    if (DWORD error = SetLine(Setting::Rts, rts)) return error;
  }
  const BYTE dtr = dcb.fDtrControl == DTR_CONTROL_ENABLE ? comport::DtrOn : comport::DtrOff;
  return SetLine(Setting::Dtr, dtr);
}

DWORD NetBackend::ReadBack(DCB& dcb) {
  comport::StoreFormat(format_, dcb);
  return ERROR_SUCCESS;
}

DWORD NetBackend::ModemStatus(DWORD& status) {
  if (gone_) return ERROR_ACCESS_DENIED;
  if (!modem_) return ERROR_NOT_SUPPORTED;
  status = *modem_;
  return ERROR_SUCCESS;
}

DWORD NetBackend::Escape(DWORD function) {
  if (gone_) return ERROR_ACCESS_DENIED;
  if (function == SETXOFF || function == SETXON) {
    held_ = function == SETXOFF;
    return ERROR_SUCCESS;
  }
  if (!comPort_)
    return function == SETBREAK || function == CLRBREAK ? ERROR_NOT_SUPPORTED : ERROR_SUCCESS;
  switch (function) {
    case SETRTS:
    case CLRRTS:
      return SetLine(Setting::Rts, function == SETRTS ? comport::RtsOn : comport::RtsOff);
    case SETDTR:
    case CLRDTR:
      return SetLine(Setting::Dtr, function == SETDTR ? comport::DtrOn : comport::DtrOff);
    case SETBREAK:
    case CLRBREAK: {
      const BYTE value = function == SETBREAK ? comport::BreakOn : comport::BreakOff;
      Request(Setting::Break, comport::SetControl, value);
      // The answer says the server has acted; the state it carries is not
      // to be relied on (a server may report the break on after ending it).
      const DWORD error = AwaitAnswers({Setting::Break});
      return error == ERROR_TIMEOUT ? ERROR_NOT_SUPPORTED : error;
    }
    default:
      return ERROR_INVALID_PARAMETER;
  }
}

// Input the server sent before it purged is still on its way; it is
// dropped up to the purge's answer.
DWORD NetBackend::Purge(bool received, bool unsent) {
  if (gone_) return ERROR_ACCESS_DENIED;
  if (received) {
    received_.clear();
    receivedHead_ = 0;
  }
  if (!comPort_ || (!received && !unsent)) return ERROR_SUCCESS;
  const BYTE which = static_cast<BYTE>((received ? comport::PurgeReceived : 0) |
                                       (unsent ? comport::PurgeTransmit : 0));
  discarding_ = received;
  Request(Setting::Purge, comport::PurgeData, which);
  const DWORD error = AwaitAnswers({Setting::Purge});
  discarding_ = false;
  return error == ERROR_TIMEOUT ? ERROR_SUCCESS : error;
}

}  // namespace

DWORD OpenNetworkBackend(const std::string& mapping, std::unique_ptr<DeviceBackend>& backend) {
  const auto address = ParseNetAddress(mapping);
  if (!address) {
    return Report(mapping, "not a network address (rfc2217://HOST:PORT or tcp://HOST:PORT)",
                  ERROR_FILE_NOT_FOUND);
  }
  const auto giveUp = Clock::now() + TurnedAwayTime;
  std::chrono::milliseconds pause{10};
  for (;;) {
    std::string reason;
    const int fd = Connect(*address, reason);
    if (fd < 0) return Report(mapping, reason, ERROR_FILE_NOT_FOUND);
    auto net = std::make_unique<NetBackend>(fd, address->comPortControl);
    const DWORD error = net->Start(reason);
    if (error == ERROR_SUCCESS) {
      backend = std::move(net);
      return ERROR_SUCCESS;
    }
    if (!net->EndedSilently() || Clock::now() + pause >= giveUp)
      return Report(mapping, reason, error);
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, LongestRetryPause);
  }
}

}  // namespace w32::posix
