#include "scripted_port_server.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace testenv {

namespace {

constexpr std::uint8_t kIac = 255, kDont = 254, kDo = 253, kWill = 251, kSb = 250, kSe = 240;
constexpr std::uint8_t kComPort = 44;
enum State { kData, kCommand, kOption, kSub, kSubIac };

// The value a request for the current setting gets.
std::vector<std::uint8_t> CurrentValue(int command) {
  switch (command) {
    case 1:
      return {0, 0, 0x25, 0x80};  // 9600
    case 2:
      return {8};
    case 5:
      return {1};
    default:
      return {1};
  }
}

std::string Escaped(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  for (std::uint8_t b : bytes) {
    out += static_cast<char>(b);
    if (b == kIac) out += static_cast<char>(b);
  }
  return out;
}

}  // namespace

ScriptedPortServer::ScriptedPortServer(Manner manner, std::string greeting)
    : manner_(manner), greeting_(std::move(greeting)) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  bind(listener_, reinterpret_cast<sockaddr*>(&address), size);
  listen(listener_, 4);
  getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

ScriptedPortServer::~ScriptedPortServer() {
  stop_ = true;
  thread_.join();
  Close();
  close(listener_);
}

void ScriptedPortServer::Serve() {
  while (!stop_) {
    int fd = -1;
    {
      std::lock_guard lock(mutex_);
      fd = connection_ == -1 ? listener_ : connection_;
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, fd >= 0 ? 1 : 0, 20) <= 0) continue;
    std::unique_lock lock(mutex_);
    if (connection_ == -1) {
      connection_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (connection_ >= 0 && manner_ == Manner::ClosesFirst && !std::exchange(turnedAway_, true)) {
        close(connection_);
        connection_ = -1;
      }
      if (connection_ >= 0 && !greeting_.empty()) SendLocked(greeting_);
      continue;
    }
    if (connection_ < 0) continue;
    std::uint8_t buffer[4096];
    const ssize_t got = recv(connection_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got <= 0) {
      if (got == 0) {
        close(connection_);
        connection_ = -2;  // taken and gone: nothing more to accept
      }
      continue;
    }
    if (manner_ != Manner::Silent) Take(buffer, static_cast<std::size_t>(got));
    changed_.notify_all();
  }
}

void ScriptedPortServer::Take(const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i < size && connection_ >= 0; ++i) {
    const std::uint8_t b = data[i];
    switch (state_) {
      case kData:
        if (b == kIac)
          state_ = kCommand;
        else
          data_ += static_cast<char>(b);
        break;
      case kCommand:
        if (b == kIac) {
          data_ += static_cast<char>(b);
          state_ = kData;
        } else if (b == kSb) {
          sub_.clear();
          state_ = kSub;
        } else {
          verb_ = b;
          state_ = b >= kWill ? kOption : kData;
        }
        break;
      case kOption:
        Negotiate(verb_, b);
        state_ = kData;
        break;
      case kSub:
        if (b == kIac)
          state_ = kSubIac;
        else
          sub_.push_back(b);
        break;
      default:
        if (b == kSe) {
          Request(sub_);
          state_ = kData;
        } else {
          sub_.push_back(b);
          state_ = kSub;
        }
        break;
    }
  }
}

void ScriptedPortServer::Negotiate(std::uint8_t verb, std::uint8_t option) {
  if (option == kComPort && verb == kWill) {
    if (manner_ == Manner::ClosesAtOffer) {
      SendLocked("Port already in use\r\n");
      close(connection_);
      connection_ = -2;
      return;
    }
    const bool refuse = manner_ == Manner::RefusesComPort;
    SendLocked(std::string{static_cast<char>(kIac), static_cast<char>(refuse ? kDont : kDo),
                           static_cast<char>(kComPort)});
    return;
  }
  // Agrees once to what the client offers or asks.
  if (verb == kWill || verb == kDo) {
    const std::uint8_t answer = verb == kWill ? kDo : kWill;
    SendLocked(
        std::string{static_cast<char>(kIac), static_cast<char>(answer), static_cast<char>(option)});
  }
}

void ScriptedPortServer::Request(const std::vector<std::uint8_t>& sub) {
  if (sub.size() < 2 || sub[0] != kComPort) return;
  const int command = sub[1];
  std::vector<std::uint8_t> value(sub.begin() + 2, sub.end());
  requests_.emplace_back(sub.begin() + 1, sub.end());
  if (command == 11) {  // the modem-state mask: the lines as they are now
    SendLocked(std::string{static_cast<char>(kIac), static_cast<char>(kSb),
                           static_cast<char>(kComPort), static_cast<char>(107), 0,
                           static_cast<char>(kIac), static_cast<char>(kSe)});
    return;
  }
  if (auto found = answers_.find(command); found != answers_.end()) value = found->second;
  const bool asks = std::all_of(value.begin(), value.end(), [](std::uint8_t b) { return b == 0; });
  if (asks && command != 12 && command != 10) value = CurrentValue(command);
  std::string reply{static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(kComPort),
                    static_cast<char>(command + 100)};
  SendLocked(reply + Escaped(value) + std::string{static_cast<char>(kIac), static_cast<char>(kSe)});
}

void ScriptedPortServer::AnswerWith(int command, std::vector<std::uint8_t> value) {
  std::lock_guard lock(mutex_);
  answers_[command] = std::move(value);
}

bool ScriptedPortServer::SendLocked(const std::string& bytes) {
  if (connection_ < 0) return false;
  return send(connection_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(bytes.size());
}

bool ScriptedPortServer::Send(const std::string& bytes) {
  std::lock_guard lock(mutex_);
  return SendLocked(bytes);
}

bool ScriptedPortServer::SendComPort(int command, std::vector<std::uint8_t> value) {
  std::string message{static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(kComPort),
                      static_cast<char>(command + 100)};
  return Send(message + Escaped(value) +
              std::string{static_cast<char>(kIac), static_cast<char>(kSe)});
}

void ScriptedPortServer::Close() {
  std::lock_guard lock(mutex_);
  if (connection_ >= 0) close(connection_);
  connection_ = -2;
}

std::string ScriptedPortServer::AwaitData(std::size_t count, int timeoutMs) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                    [&] { return data_.size() >= count; });
  return data_;
}

bool ScriptedPortServer::AwaitRequest(int command, std::vector<std::uint8_t> value, int timeoutMs) {
  std::vector<std::uint8_t> wanted{static_cast<std::uint8_t>(command)};
  wanted.insert(wanted.end(), value.begin(), value.end());
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    return std::find(requests_.begin(), requests_.end(), wanted) != requests_.end();
  });
}

}  // namespace testenv
