// What the query benchmarks share: the exchange ("*IDN?\n" and a 40-byte
// reply ending in a line feed), a private environment, the round trips
// through the C API, and the median of the times.
#ifndef TESSEL_BENCH_BENCH_SUPPORT_H
#define TESSEL_BENCH_BENCH_SUPPORT_H

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_responder.h"
#include "visa.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline constexpr char kQuery[] = "*IDN?\n";
inline const std::string& kReply = kIdnReply;  // what the responders answer to kQuery

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

inline double MicrosecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// A private runtime directory, configuration and registry overlay; the
// scratch directory that holds them, or "" on a failure.
inline std::string PrepareEnvironment() {
  char scratch[] = "/tmp/tessel-bench-XXXXXX";
  if (!mkdtemp(scratch)) return "";
  const std::string dir = scratch;
  std::filesystem::create_directories(dir + "/run");
  std::filesystem::permissions(dir + "/run", std::filesystem::perms::owner_all);
  setenv("TESSEL_RUNTIME_DIR", (dir + "/run").c_str(), 1);
  setenv("TESSEL_CONF", (dir + "/visa.ini").c_str(), 1);
  setenv("TESSEL_REGISTRY", (dir + "/registry.txt").c_str(), 1);
  return dir;
}

// Round trips through the C API, in microseconds each; empty on a failure.
inline std::vector<double> VisaRoundTrips(ViSession vi, int count) {
  std::vector<double> times;
  char buffer[256];
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    ViUInt32 done = 0;
    if (viWrite(vi, reinterpret_cast<ViConstBuf>(kQuery), 6, &done) < VI_SUCCESS) return {};
    if (viRead(vi, reinterpret_cast<ViBuf>(buffer), sizeof buffer, &done) < VI_SUCCESS ||
        done != kReply.size()) {
      return {};
    }
    times.push_back(MicrosecondsSince(start));
  }
  return times;
}

}  // namespace bench

#endif  // TESSEL_BENCH_BENCH_SUPPORT_H
