// A query round trip ("*IDN?\n" and a 40-byte reply ending in a line feed)
// through the VISA C API against a responder on a pseudo-terminal, and the
// same exchange by a plain termios client on the same responder; then a read
// that waits 2 s for data that never comes, with the CPU time it used.
//
// Usage: bench_query [round trips]   (default 1000)
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "pty_responder.h"
#include "visa.h"

namespace {

using namespace bench;

constexpr int kPort = 7;
constexpr const char* kResource = "ASRL7::INSTR";

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The same exchange with the plain system calls on the slave.
std::vector<double> TermiosRoundTrips(const std::string& path, int count) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) return {};
  termios raw{};
  tcgetattr(fd, &raw);
  cfmakeraw(&raw);
  tcsetattr(fd, TCSANOW, &raw);
  std::vector<double> times;
  char buffer[256];
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    if (write(fd, kQuery, 6) != 6) break;
    size_t got = 0;
    while (got < kReply.size()) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 2000) != 1) break;
      const ssize_t n = read(fd, buffer + got, sizeof buffer - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
      if (buffer[got - 1] == '\n') break;
    }
    if (got != kReply.size()) break;
    times.push_back(MicrosecondsSince(start));
  }
  close(fd);
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
  const std::string dir = PrepareEnvironment();
  PtyPort pty;
  if (dir.empty() || !pty.Ok()) {
    std::fprintf(stderr, "bench_query: no scratch directory or pseudo-terminal\n");
    return 1;
  }
  pty.MapAsComPort(dir + "/registry.txt", kPort);
  pty.StartResponder(kReply);

  ViSession rm = VI_NULL;
  ViSession vi = VI_NULL;
  if (viOpenDefaultRM(&rm) < VI_SUCCESS || viOpen(rm, kResource, VI_NULL, 0, &vi) < VI_SUCCESS) {
    std::fprintf(stderr, "bench_query: cannot open %s\n", kResource);
    return 1;
  }
  const std::vector<double> visa = VisaRoundTrips(vi, count);

  // Idle read: the default time-out (2 s) with nothing arriving.
  pty.StopResponder();
  char buffer[64];
  ViUInt32 done = 0;
  const double cpuBefore = CpuSeconds();
  const auto idleStart = Clock::now();
  const ViStatus idleStatus = viRead(vi, reinterpret_cast<ViBuf>(buffer), sizeof buffer, &done);
  const double idleWallMs = MicrosecondsSince(idleStart) / 1000.0;
  const double idleCpuMs = (CpuSeconds() - cpuBefore) * 1000.0;
  viClose(vi);
  viClose(rm);

  pty.StartResponder(kReply);
  const std::vector<double> termios = TermiosRoundTrips(pty.SlavePath(), count);
  pty.StopResponder();
  std::filesystem::remove_all(dir);

  if (visa.empty() || termios.empty()) {
    std::fprintf(stderr, "bench_query: a round trip failed (VISA %zu, termios %zu done)\n",
                 visa.size(), termios.size());
    return 1;
  }
  const double visaMedian = Median(visa);
  const double termiosMedian = Median(termios);
  std::printf("%-40s %14s\n", "query round trip (6 + 40 bytes)", "median (us)");
  std::printf("%-40s %14.1f\n", "VISA C API (viWrite + viRead)", visaMedian);
  std::printf("%-40s %14.1f\n", "termios client (write + read)", termiosMedian);
  std::printf("%-40s %14.2f\n", "ratio VISA / termios", visaMedian / termiosMedian);
  std::printf("%-40s %14d\n", "round trips each", count);
  std::printf("\n%-40s %14s %10s %8s\n", "read with no data, 2 s time-out", "wall (ms)", "CPU (ms)",
              "CPU %");
  std::printf("%-40s %14.1f %10.2f %8.3f\n",
              idleStatus == VI_ERROR_TMO ? "viRead -> VI_ERROR_TMO" : "viRead (unexpected status)",
              idleWallMs, idleCpuMs, 100.0 * idleCpuMs / idleWallMs);
  return 0;
}
