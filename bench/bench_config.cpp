// The configuration reader and the registry overlay on large files: parsing
// 256 records, looking keys up in a file that has not changed, a scan that
// walks a record count far beyond the records present (NumOfResources =
// 65535), and loading an overlay of 100 000 values.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ini_reader.h"
#include "posix/registry_overlay.h"
#include "services.h"

namespace {

constexpr const char* kSection = "ASRL-RSRC-ALIAS";

// A configuration file as the plug-in's writer leaves it, with `records`
// records and the given record count.
std::string Records(int records, int count) {
  std::string text = "[ASRL-RSRC-ALIAS]\r\n";
  for (int i = 0; i < records; ++i) {
    const std::string n = std::to_string(i);
    text += "Name" + n + " = \"ASRL" + std::to_string(i + 1) + "::INSTR\"\r\n";
    text += "Enabled" + n + " = 1\r\nStatic" + n + " = 1\r\n";
    text += "SystemName" + n + " = \"COM" + std::to_string(i + 1) + "\"\r\n";
    text += "BaudRate" + n + " = 115200\r\nParity" + n + " = 0\r\nStopBits" + n + " = 10\r\n";
    text += "DataBits" + n + " = 8\r\nFlowCtrl" + n + " = 0\r\n";
  }
  text += "NumOfResources = " + std::to_string(count) + "\r\n\r\n[ALIASES]\r\nNumAliases = 0\r\n";
  return text;
}

// The files the benchmarks wrote, removed when the program ends.
struct ScratchFiles {
  ~ScratchFiles() {
    for (const std::string& path : paths) std::filesystem::remove(path);
  }
  std::vector<std::string> paths;
} scratch;

// Writes the file and waits until it is old enough for its parse to be
// reused without looking at its text again.
std::string SettledFile(const std::string& name, const std::string& text) {
  const std::string path = std::filesystem::temp_directory_path() /
                           ("tessel-bench-" + std::to_string(getpid()) + "-" + name + ".ini");
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  scratch.paths.push_back(path);
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  return path;
}

void BM_ParseRecords(benchmark::State& state) {
  const std::string text = Records(static_cast<int>(state.range(0)), 256);
  for (auto _ : state) {
    core::IniFile file(text);
    benchmark::DoNotOptimize(file.Find(kSection, "Name255"));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseRecords)->Arg(256)->Unit(benchmark::kMicrosecond);

void BM_LookUpKey(benchmark::State& state) {
  static const std::string path = SettledFile("lookup", Records(256, 256));
  char value[256];
  for (auto _ : state) {
    core::CfgGetIndexedStr(path.c_str(), kSection, "SystemName", 200, "", value);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_LookUpKey);

// What a configuration scan of the plug-in asks: every record's name up to
// the count.
void BM_ScanCountBeyondRecords(benchmark::State& state) {
  static const std::string path = SettledFile("scan", Records(1, 65535));
  char name[256];
  for (auto _ : state) {
    for (int i = 0; i < 65535; ++i)
      core::CfgGetIndexedStr(path.c_str(), kSection, "Name", static_cast<ViUInt16>(i), "", name);
  }
}
BENCHMARK(BM_ScanCountBeyondRecords)->Unit(benchmark::kMillisecond);

void BM_LoadOverlay(benchmark::State& state) {
  std::string text = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessel\\Ports]\n";
  for (int i = 0; i < state.range(0); ++i)
    text += "\"COM" + std::to_string(i + 1) + "\"=\"sim:loopback\"\n";
  for (auto _ : state) {
    w32::posix::RegKey hive = w32::posix::EmptyHive();
    benchmark::DoNotOptimize(w32::posix::ReadOverlay(text, hive));
  }
}
BENCHMARK(BM_LoadOverlay)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
