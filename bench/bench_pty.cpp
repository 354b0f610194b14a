// The comm layer over a pty pair: how soon a pending read sees a byte, and
// what a bulk transfer costs through the layer compared with a plain
// poll/read loop on the same pair.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "pty_pair.h"
#include "w32.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t TransferBytes = 1 << 20;

// One pair for the whole run.  Its slave is opened through the layer, which
// puts the terminal in raw mode; the plain loop closes that handle first, so
// that the layer's service thread does not take its input.
struct Pair {
  ptytest::PtyPair pty;
  w32::HANDLE device = w32::INVALID_HANDLE_VALUE;

  Pair() { Device(); }

  w32::HANDLE Device() {
    if (device != w32::INVALID_HANDLE_VALUE) return device;
    device = pty.Open();
    if (device == w32::INVALID_HANDLE_VALUE) throw std::runtime_error("CreateFileA");
    w32::SetupComm(device, 65536, 65536);
    return device;
  }

  void CloseDevice() {
    if (device != w32::INVALID_HANDLE_VALUE) w32::CloseHandle(device);
    device = w32::INVALID_HANDLE_VALUE;
  }

  void SetReadTimeouts(w32::DWORD interval) {
    w32::COMMTIMEOUTS t{interval, 0, 0, 0, 0};
    w32::SetCommTimeouts(Device(), &t);
  }
};

Pair& ThePair() {
  static Pair pair;
  return pair;
}

void SendFromMaster(int master, std::size_t bytes) {
  std::vector<char> block(16384);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + i % 26);
  for (std::size_t sent = 0; sent < bytes;) {
    ssize_t n = write(master, block.data(), std::min(block.size(), bytes - sent));
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

void PendingReadWakeLatency(benchmark::State& state) {
  Pair& pair = ThePair();
  pair.SetReadTimeouts(0);  // a read waits for the byte it asks for
  w32::HANDLE event = w32::CreateEventA(nullptr, w32::TRUE, w32::FALSE, nullptr);
  std::vector<double> latencies;
  for (auto _ : state) {
    w32::OVERLAPPED ov{};
    ov.hEvent = event;
    char byte = 0;
    w32::ReadFile(pair.Device(), &byte, 1, nullptr, &ov);
    auto start = Clock::now();
    pair.pty.Send("x");
    w32::WaitForSingleObject(event, 5000);
    std::chrono::duration<double> took = Clock::now() - start;
    state.SetIterationTime(took.count());
    latencies.push_back(took.count() * 1e6);
  }
  std::sort(latencies.begin(), latencies.end());
  if (!latencies.empty()) state.counters["median_us"] = latencies[latencies.size() / 2];
  w32::CloseHandle(event);
}
BENCHMARK(PendingReadWakeLatency)->UseManualTime()->Iterations(2000);

void TransferThroughLayer(benchmark::State& state) {
  Pair& pair = ThePair();
  pair.SetReadTimeouts(w32::MAXDWORD);  // reads return at once with what is there
  std::vector<char> buffer(65536);
  for (auto _ : state) {
    std::thread sender(SendFromMaster, pair.pty.MasterFd(), TransferBytes);
    std::size_t got = 0;
    while (got < TransferBytes && w32::WaitForCommActivity(pair.Device(), w32::COMM_ACTIVITY_INPUT,
                                                           5000) == w32::COMM_ACTIVITY_INPUT) {
      w32::OVERLAPPED ov{};
      w32::DWORD n = 0;
      if (!w32::ReadFile(pair.Device(), buffer.data(), static_cast<w32::DWORD>(buffer.size()), &n,
                         &ov))
        break;
      got += n;
    }
    sender.join();
    if (got != TransferBytes) state.SkipWithError("transfer incomplete");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TransferBytes));
}
BENCHMARK(TransferThroughLayer)->Unit(benchmark::kMillisecond)->UseRealTime();

void TransferPlainLoop(benchmark::State& state) {
  Pair& pair = ThePair();
  pair.CloseDevice();
  std::vector<char> buffer(65536);
  for (auto _ : state) {
    std::thread sender(SendFromMaster, pair.pty.MasterFd(), TransferBytes);
    std::size_t got = 0;
    while (got < TransferBytes) {
      pollfd fd{pair.pty.SlaveFd(), POLLIN, 0};
      if (poll(&fd, 1, 5000) <= 0) break;
      ssize_t n = read(pair.pty.SlaveFd(), buffer.data(), buffer.size());
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    sender.join();
    if (got != TransferBytes) state.SkipWithError("transfer incomplete");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TransferBytes));
}
BENCHMARK(TransferPlainLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
