// viFindRsrc("?*INSTR") through the VISA C API on a made-up machine: 32
// serial ports present (four onboard UARTs and 28 USB adapters, beside the
// 28 placeholder UARTs the serial driver registers), with 1, 64 and 256
// resource records in the configuration file.  Prints the median time of a
// search for each record count, and how many devices the searches opened
// (none while the system's device map can be read).
//
// Usage: bench_find [searches per record count]   (default 50)
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_system.h"
#include "pty_responder.h"
#include "test_env.h"
#include "visa.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kUarts = 4;
constexpr int kAdapters = 28;

// Opens for reading and writing are what opening a device takes; the system
// layer's own reads of sysfs and the registry are read-only.
std::atomic<int> deviceOpens{0};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

std::string AdapterName(int i) {
  return "ttyUSB" + std::to_string(i);
}

// The records of a file with `count` of them: first those of the ports
// present, as a search writes them, then records of ports long gone.
std::string Records(int count, int present) {
  std::string text = "[ASRL-RSRC-ALIAS]\nNumOfResources = " + std::to_string(count) + "\n";
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    std::string systemName = "GONE" + n;
    std::string id;
    if (i < std::min(present, kUarts)) {
      systemName = "COM" + std::to_string(i + 1);
    } else if (i < present) {
      systemName = AdapterName(i - kUarts);
      char serial[64];
      std::snprintf(serial, sizeof serial, "USB\\\\VID_0403&PID_6001\\\\S%04d", i - kUarts);
      id = serial;
    }
    text += "Name" + n + " = \"ASRL" + std::to_string(i + 1) + "::INSTR\"\n";
    text += "SystemName" + n + " = \"" + systemName + "\"\nStatic" + n + " = 0\n";
    if (!id.empty()) text += "HardwareId" + n + " = \"" + id + "\"\n";
  }
  return text;
}

// A machine with `present` ports; its adapters are the pseudo-terminals.
std::unique_ptr<systest::FakeSystem> Machine(int present,
                                             const std::vector<std::unique_ptr<PtyPort>>& ptys) {
  auto machine = std::make_unique<systest::FakeSystem>();
  machine->SetTtyDrivers(testenv::ReadFile("/proc/tty/drivers"));
  for (int i = 0; i < 32; ++i) {
    machine->AddUart(i, i < std::min(present, kUarts) ? 4 : 0, "4:" + std::to_string(64 + i));
  }
  std::string overlay = "[HKLM\\SOFTWARE\\Tessel\\Ports]\n";
  for (int i = 0; i + kUarts < present; ++i) {
    char serial[16];
    std::snprintf(serial, sizeof serial, "S%04d", i);
    machine->AddUsbAdapter({AdapterName(i), "188:" + std::to_string(i), "0403", "6001", serial,
                            "FT232R USB UART", "FTDI", "ftdi_sio"});
    overlay += "\"" + AdapterName(i) + "\"=\"" + ptys[i]->SlavePath() + "\"\n";
  }
  testenv::WriteFile(testenv::RegistryPath(), overlay);
  return machine;
}

ViUInt32 Search(ViSession rm) {
  ViFindList list = VI_NULL;
  ViUInt32 count = 0;
  char first[VI_FIND_BUFLEN];
  if (viFindRsrc(rm, "?*INSTR", &list, &count, first) < VI_SUCCESS) return 0;
  viClose(list);
  return count;
}

}  // namespace

// Counts the opens the system layer makes; the real open does the work.
extern "C" int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list arguments;
    va_start(arguments, flags);
    mode = va_arg(arguments, mode_t);
    va_end(arguments);
  }
  if ((flags & O_ACCMODE) == O_RDWR) ++deviceOpens;
  using Open = int (*)(const char*, int, ...);
  static const Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "open"));
  return real(path, flags, mode);
}

int main(int argc, char** argv) {
  const int searches = argc > 1 ? std::max(1, atoi(argv[1])) : 50;
  setenv("TESSEL_CONF", testenv::ConfPath().c_str(), 1);
  setenv("TESSEL_REGISTRY", testenv::RegistryPath().c_str(), 1);
  setenv("TESSEL_RUNTIME_DIR", testenv::RuntimeDir().c_str(), 1);
  std::vector<std::unique_ptr<PtyPort>> ptys;
  for (int i = 0; i < kAdapters; ++i) ptys.push_back(std::make_unique<PtyPort>());

  ViSession rm = VI_NULL;
  if (viOpenDefaultRM(&rm) < VI_SUCCESS) return 1;
  std::printf("%-8s %-6s %-7s %-12s %-14s %s\n", "records", "ports", "listed", "median ms",
              "us per record", "device opens");
  bool failed = false;
  for (const int records : {1, 64, 256}) {
    const int present = std::min(records, kUarts + kAdapters);
    const auto machine = Machine(present, ptys);
    testenv::WriteFile(testenv::ConfPath(), Records(records, present));
    // Reads of a file changed a moment ago are not yet reused.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Search(rm);
    deviceOpens = 0;
    std::vector<double> times;
    ViUInt32 listed = 0;
    for (int i = 0; i < searches; ++i) {
      const auto start = Clock::now();
      listed = Search(rm);
      times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    const double median = Median(times);
    std::printf("%-8d %-6d %-7u %-12.3f %-14.1f %d\n", records, present, listed, median,
                1000.0 * median / records, deviceOpens.load());
    failed |= listed != static_cast<ViUInt32>(present) || deviceOpens != 0;
    if (records == 256) failed |= median > 20.0;
  }
  // The counter sees a device open: a session on an adapter's port.
  ViSession vi = VI_NULL;
  deviceOpens = 0;
  if (viOpen(rm, "ASRL5::INSTR", VI_NULL, 0, &vi) >= VI_SUCCESS) viClose(vi);
  std::printf("opening ASRL5::INSTR: %d device open(s)\n", deviceOpens.load());
  failed |= deviceOpens == 0;
  viClose(rm);
  return failed ? 1 : 0;
}
