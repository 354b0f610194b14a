// A ser2net daemon of the test's own, serving a pseudo-terminal on a free
// local TCP port: the pty's master end is the instrument, the daemon is the
// network port server, and the library reaches it through a mapping of
// COMn to rfc2217://127.0.0.1:PORT (or tcp:// for a raw port).
#ifndef TESSEL_TESTS_INTEGRATION_SER2NET_SERVER_H
#define TESSEL_TESTS_INTEGRATION_SER2NET_SERVER_H

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "pty_responder.h"

class Ser2netServer {
 public:
  // The daemon's program, or "" when it is not installed.
  static std::string Program() {
    for (const char* path : {"/usr/sbin/ser2net", "/usr/bin/ser2net", "/usr/local/sbin/ser2net"})
      if (access(path, X_OK) == 0) return path;
    return "";
  }

  // Configuration and log go to `dir`.  rfc2217: a Telnet accepter with
  // the com port control option, else a raw TCP one.
  Ser2netServer(std::string dir, bool rfc2217) : dir_(std::move(dir)), rfc2217_(rfc2217) {}
  ~Ser2netServer() { Stop(); }
  Ser2netServer(const Ser2netServer&) = delete;
  Ser2netServer& operator=(const Ser2netServer&) = delete;

  // Starts the daemon on a free port and waits until it listens; Restart
  // starts it again on the port it had.
  bool Start() { return Launch(true); }
  bool Restart() { return Launch(false); }

  // Ends the daemon, which closes every connection it serves.
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  int Port() const { return port_; }
  std::string Url() const {
    return std::string(rfc2217_ ? "rfc2217" : "tcp") + "://127.0.0.1:" + std::to_string(port_);
  }
  PtyPort& Pty() { return pty_; }

  // Maps COM`port` to this server in the registry overlay at `overlay`.
  void MapAsComPort(const std::string& overlay, int port) const {
    std::ofstream out(overlay, std::ios::trunc);
    out << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessel\\Ports]\n\"COM" << port << "\"=\"" << Url()
        << "\"\n";
  }

  // A local TCP port that nothing listens on now.
  static int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = Loopback(0);
    socklen_t size = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return ntohs(address.sin_port);
  }

 private:
  static sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
  }

  bool Launch(bool newPort) {
    const std::string program = Program();
    if (program.empty() || !pty_.Ok() || pid_ > 0) return false;
    for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
      if (newPort || attempt > 0) port_ = FreePort();
      WriteConfiguration();
      const std::string log = dir_ + "/ser2net.log";
      const std::string config = dir_ + "/ser2net.yaml";
      const std::string pidFile = dir_ + "/ser2net.pid";
      pid_ = fork();
      if (pid_ == 0) {
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        execl(program.c_str(), "ser2net", "-n", "-u", "-c", config.c_str(), "-P", pidFile.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
      }
      if (!AwaitListening()) Stop();
    }
    return pid_ > 0;
  }

  void WriteConfiguration() const {
    std::ofstream out(dir_ + "/ser2net.yaml", std::ios::trunc);
    out << "%YAML 1.1\n---\n"
        << "connection: &instrument\n"
        << "  accepter: " << (rfc2217_ ? "telnet(rfc2217),tcp," : "tcp,") << "127.0.0.1," << port_
        << "\n"
        << "  connector: serialdev," << pty_.SlavePath() << ",9600n81,local\n"
        << "  options:\n"
        << "    kickolduser: false\n"
        << "    chardelay: false\n";
  }

  // The daemon takes a moment to bind; one that exits has failed.
  bool AwaitListening() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      if (Listening()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Whether the port is bound, found without connecting (a connection
  // would open the serial device).
  bool Listening() const {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address = Loopback(port_);
    const bool taken = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0;
    close(fd);
    return taken;
  }

  std::string dir_;
  bool rfc2217_;
  PtyPort pty_;
  pid_t pid_ = -1;
  int port_ = 0;
};

#endif  // TESSEL_TESTS_INTEGRATION_SER2NET_SERVER_H
