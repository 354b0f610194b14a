// A query round trip ("*IDN?\n" and a 40-byte reply ending in a line feed)
// through a ser2net daemon serving a pseudo-terminal responder: the VISA C
// API on a port mapped to rfc2217://127.0.0.1:PORT, against a plain TCP
// client that does the same exchange through the same daemon (skipping
// the daemon's Telnet commands, asking nothing of the port), in turns.
//
// Usage: bench_net [round trips]   (default 1000)
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "ser2net_server.h"
#include "visa.h"

namespace {

using namespace bench;

constexpr int kPort = 7;
constexpr const char* kResource = "ASRL7::INSTR";

// Data bytes of a Telnet stream, commands dropped (enough for what the
// daemon sends unasked).
class TelnetSkipper {
 public:
  void Feed(const char* data, std::size_t size, std::string& out) {
    for (std::size_t i = 0; i < size; ++i) {
      const auto b = static_cast<unsigned char>(data[i]);
      switch (state_) {
        case 0:
          if (b == 0xFF)
            state_ = 1;
          else
            out += static_cast<char>(b);
          break;
        case 1:
          state_ = b == 0xFF ? (out += '\xFF', 0) : b == 0xFA ? 3 : b >= 0xFB ? 2 : 0;
          break;
        case 2:
          state_ = 0;
          break;
        case 3:
          if (b == 0xFF) state_ = 4;
          break;
        default:
          state_ = b == 0xF0 ? 0 : 3;
          break;
      }
    }
  }

 private:
  int state_ = 0;
};

// One query and its whole reply, the daemon's Telnet commands skipped.
bool Exchange(int fd, TelnetSkipper& skipper) {
  if (send(fd, kQuery, 6, MSG_NOSIGNAL) != 6) return false;
  std::string reply;
  char buffer[512];
  while (reply.empty() || reply.back() != '\n') {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 2000) != 1) return false;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    skipper.Feed(buffer, static_cast<std::size_t>(n), reply);
  }
  return reply == kReply;
}

// A connection that the daemon has let in: it lets a new client in only
// once it has let the last one go, and turns one away meanwhile.
int ConnectAccepted(int port, TelnetSkipper& skipper) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        Exchange(fd, skipper))
      return fd;
    close(fd);
    skipper = TelnetSkipper();
    usleep(20 * 1000);
  }
  return -1;
}

std::vector<double> TcpRoundTrips(int port, int count) {
  std::vector<double> times;
  TelnetSkipper skipper;
  const int fd = ConnectAccepted(port, skipper);
  if (fd < 0) return times;
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    if (!Exchange(fd, skipper)) break;
    times.push_back(MicrosecondsSince(start));
  }
  close(fd);
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
  if (Ser2netServer::Program().empty()) {
    std::fprintf(stderr, "bench_net: ser2net is not installed\n");
    return 1;
  }
  const std::string dir = PrepareEnvironment();
  Ser2netServer server(dir, true);
  if (dir.empty() || !server.Start()) {
    std::fprintf(stderr, "bench_net: ser2net did not start\n");
    return 1;
  }
  server.MapAsComPort(dir + "/registry.txt", kPort);
  server.Pty().StartResponder(kReply);

  // Blocks of each in turn, so that a slow spell of the machine falls on both.
  std::vector<double> visa;
  std::vector<double> tcp;
  constexpr int kBlocks = 5;
  for (int block = 0; block < kBlocks; ++block) {
    ViSession rm = VI_NULL;
    ViSession vi = VI_NULL;
    if (viOpenDefaultRM(&rm) < VI_SUCCESS || viOpen(rm, kResource, VI_NULL, 0, &vi) < VI_SUCCESS) {
      std::fprintf(stderr, "bench_net: cannot open %s\n", kResource);
      return 1;
    }
    const std::vector<double> visaBlock = VisaRoundTrips(vi, count / kBlocks);
    viClose(vi);
    viClose(rm);
    const std::vector<double> tcpBlock = TcpRoundTrips(server.Port(), count / kBlocks);
    if (visaBlock.empty() || tcpBlock.empty()) break;
    visa.insert(visa.end(), visaBlock.begin(), visaBlock.end());
    tcp.insert(tcp.end(), tcpBlock.begin(), tcpBlock.end());
  }
  server.Stop();
  std::filesystem::remove_all(dir);

  if (visa.size() != tcp.size() || visa.empty()) {
    std::fprintf(stderr, "bench_net: a round trip failed (VISA %zu, TCP %zu done)\n", visa.size(),
                 tcp.size());
    return 1;
  }
  const double visaMedian = Median(visa);
  const double tcpMedian = Median(tcp);
  std::printf("%-44s %14s\n", "query round trip through ser2net (6 + 40 B)", "median (us)");
  std::printf("%-44s %14.1f\n", "VISA C API, rfc2217:// (viWrite + viRead)", visaMedian);
  std::printf("%-44s %14.1f\n", "plain TCP client (send + recv)", tcpMedian);
  std::printf("%-44s %14.2f\n", "ratio VISA / TCP", visaMedian / tcpMedian);
  std::printf("%-44s %14zu\n", "round trips each", visa.size());
  return 0;
}
