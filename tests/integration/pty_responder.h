// A pseudo-terminal as a serial port for tests and benchmarks: the slave end
// is the port the library opens (named COMn through the registry overlay),
// the master end is the instrument, driven by the caller or by a responder
// thread that answers every line it receives.
#ifndef TESSEL_TESTS_INTEGRATION_PTY_RESPONDER_H
#define TESSEL_TESTS_INTEGRATION_PTY_RESPONDER_H

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

class PtyPort {
 public:
  // The slave is raw and left closed until the library opens it.
  PtyPort() {
    int slave = -1;
    char name[128] = {};
    if (openpty(&master_, &slave, name, nullptr, nullptr) != 0) return;
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    tcgetattr(master_, &raw);
    cfmakeraw(&raw);
    tcsetattr(master_, TCSANOW, &raw);
    // Holding the slave keeps the master readable while the library has it
    // closed; an idle slave fd does not take bytes from the library's reads.
    slaveHold_ = slave;
    slavePath_ = name;
  }
  ~PtyPort() {
    StopResponder();
    if (slaveHold_ >= 0) close(slaveHold_);
    if (master_ >= 0) close(master_);
  }
  PtyPort(const PtyPort&) = delete;
  PtyPort& operator=(const PtyPort&) = delete;

  bool Ok() const { return master_ >= 0; }
  const std::string& SlavePath() const { return slavePath_; }

  // Maps COM`port` to the slave in the registry overlay file at `overlay`.
  void MapAsComPort(const std::string& overlay, int port) const {
    std::ofstream out(overlay, std::ios::trunc);
    out << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessel\\Ports]\n\"COM" << port << "\"=\"" << slavePath_
        << "\"\n";
  }

  // Answers every line that ends in '\n' with `reply`, until stopped.
  void StartResponder(std::string reply) {
    stop_ = false;
    responder_ = std::thread([this, reply = std::move(reply)] { Respond(reply); });
  }
  void StopResponder() {
    stop_ = true;
    if (responder_.joinable()) responder_.join();
  }

  // Writes `bytes` to the master, as the instrument sends them; false when
  // not all of them went.
  bool Send(const std::string& bytes) const {
    return write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }

  // Closes the instrument's end, as an unplugged adapter leaves the port:
  // the library's end then reads a hang-up.
  void CloseMaster() {
    StopResponder();
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

  // The bytes the port's input queue holds: sent by the instrument and not
  // yet read by the library (-1 when the queue cannot be seen).
  int Queued() const {
    int count = -1;
    return ioctl(slaveHold_, FIONREAD, &count) == 0 ? count : -1;
  }

  // Reads from the master what arrives within `timeoutMs`, up to `max` bytes.
  std::string ReadMaster(size_t max, int timeoutMs) const {
    std::string got;
    while (got.size() < max) {
      pollfd fd{master_, POLLIN, 0};
      if (poll(&fd, 1, timeoutMs) <= 0 || !(fd.revents & POLLIN)) break;
      char buffer[256];
      const ssize_t n = read(master_, buffer, std::min(sizeof buffer, max - got.size()));
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }

 private:
  void Respond(const std::string& reply) {
    while (!stop_) {
      pollfd fd{master_, POLLIN, 0};
      if (poll(&fd, 1, 20) <= 0 || !(fd.revents & POLLIN)) continue;
      char buffer[256];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) continue;
      for (ssize_t i = 0; i < n; ++i) {
        if (buffer[i] == '\n' && write(master_, reply.data(), reply.size()) < 0) return;
      }
    }
  }

  int master_ = -1;
  int slaveHold_ = -1;
  std::string slavePath_;
  std::atomic<bool> stop_{false};
  std::thread responder_;
};

#endif  // TESSEL_TESTS_INTEGRATION_PTY_RESPONDER_H
