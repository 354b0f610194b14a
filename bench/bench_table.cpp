// One table of the library's costs beside the baselines, measured in one
// run on one machine: query round trips for a plain termios client, the C
// API, pyserial and PyVISA; replies of 40 B, 4 KiB and 64 KiB; bulk
// transfers; the CPU of a waiting read, of an idle port with events on and
// of a pending asynchronous read, and the time from its data to its
// completion handler;
// opens and searches against configurations of 1, 64 and 256 records;
// aggregate throughput of threads and processes on separate ports and on
// one port; the memory of sessions; the same query on sim:loopback; a
// change of the baud rate.
//
// Usage: bench_table PYTHON SCRIPT LIBVISA [--quick | --threads | --settings | --waiting]
//        (--threads: only the rows of threads on sim:loopback, five rounds;
//        --settings: only the rows of setting changes, five rounds;
//        --waiting: only the waiting rows)
//        bench_table --worker RESOURCE START_MS DURATION_MS REPLY_SIZE   (one process
//        of the process rows; prints the queries it made)
#include <malloc.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_measure.h"
#include "bench_responder.h"
#include "bench_support.h"
#include "visa.h"

namespace {

constexpr int kPtyPorts = 8;      // COM1..COM8: ptys
constexpr int kSimPortBase = 10;  // COM11..COM18: sim:loopback
constexpr int kSearchPorts = 32;  // COM41..COM72: sim:loopback, for searches
constexpr int kSearchPortBase = 40;
constexpr ViUInt32 kBulkBytes = 16u << 20;

struct Options {
  std::string python;
  std::string script;
  std::string libvisa;
  bool quick = false;
};

// The settings and ports that the row functions share. The two numbers are the full run's; main
// lowers both to 300 for --quick. Element i of ptys serves COM i + 1, and the single-port rows use
// element 0.
struct Bench {
  Options options;
  std::string dir;
  std::vector<std::unique_ptr<ServedPty>> ptys;
  int queries = 2000;
  int runMs = 1000;
};

std::string PtyResource(int index) {
  return "ASRL" + std::to_string(index + 1) + "::INSTR";
}
// Indexes count from zero here as well, so index 0 is ASRL11 and index 7 is ASRL18.
std::string SimResource(int index) {
  return "ASRL" + std::to_string(kSimPortBase + index + 1) + "::INSTR";
}

// Needs bench.ptys filled first, since it writes each pair's slave path as the target of its COM
// number.
void WriteRegistry(const Bench& bench) {
  std::ofstream out(bench.dir + "/registry.txt", std::ios::trunc);
  out << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessel\\Ports]\n";
  for (int i = 0; i < kPtyPorts; ++i)
    out << "\"COM" << i + 1 << "\"=\"" << bench.ptys[i]->SlavePath() << "\"\n";
  for (int i = 0; i < kPtyPorts; ++i)
    out << "\"COM" << kSimPortBase + i + 1 << "\"=\"sim:loopback\"\n";
  for (int i = 0; i < kSearchPorts; ++i)
    out << "\"COM" << kSearchPortBase + i + 1 << "\"=\"sim:loopback\"\n";
  // The search ports are present ports of the machine.
  out << "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n";
  for (int i = 0; i < kSearchPorts; ++i)
    out << "\"\\\\Device\\\\Bench" << i << "\"=\"COM" << kSearchPortBase + i + 1 << "\"\n";
}

// A configuration of `records` records on the search ports.
void WriteConfiguration(const Bench& bench, int records) {
  std::ofstream out(bench.dir + "/visa.ini", std::ios::trunc | std::ios::binary);
  out << "[ASRL-RSRC-ALIAS]\r\n";
  for (int i = 0; i < records; ++i) {
    const std::string n = std::to_string(i);
    // Gives every record its own port number. Records 0 to 31 get 41 to 72, the ports the registry
    // maps; record 32 gets 141 and record 255 gets 40 + 1 + 31 + 700 = 772.
    const int port = kSearchPortBase + 1 + i % kSearchPorts + (i / kSearchPorts) * 100;
    out << "Name" << n << " = \"ASRL" << port << "::INSTR\"\r\nEnabled" << n << " = 1\r\nStatic"
        << n << " = 1\r\nSystemName" << n << " = \"COM" << port << "\"\r\nBaudRate" << n
        << " = 115200\r\nParity" << n << " = 0\r\nStopBits" << n << " = 10\r\nDataBits" << n
        << " = 8\r\nFlowCtrl" << n << " = 0\r\n";
  }
  out << "NumOfResources = " << records << "\r\n\r\n[ALIASES]\r\nNumAliases = 0\r\n";
}

// --- the query rows -------------------------------------------------------

std::string QueryFor(size_t replySize) {
  // The identification is the only reply with a fixed length, so 40 selects "*IDN?\n"; 4096 gives
  // "Q4096\n", which the responder answers with that many bytes.
  return replySize == kIdnReply.size() ? "*IDN?\n" : "Q" + std::to_string(replySize) + "\n";
}

// Opens the client and sizes its buffer outside the measured lambda, so that a sample holds the
// exchange alone.
Sample TermiosQueries(const Bench& bench, size_t replySize, int count) {
  TermiosClient client(bench.ptys[0]->SlavePath());
  const std::string query = QueryFor(replySize);
  std::string reply(replySize + 16, '\0');
  return Measure(count, [&] {
    return client.Write(query) && client.ReadLine(reply.data(), reply.size()) == replySize;
  });
}

// Works on a session the caller has opened, so the same code measures a pseudo-terminal and the
// loopback. An exchange counts as good only when the reply has exactly the expected length.
Sample VisaQueries(ViSession vi, const std::string& query, size_t replySize, int count) {
  // With 16 bytes to spare, a reply that is too long shows as a wrong count instead of being cut
  // to the right one.
  std::vector<char> reply(replySize + 16);
  return Measure(count, [&] {
    ViUInt32 done = 0;
    if (viWrite(vi, reinterpret_cast<ViConstBuf>(query.data()), static_cast<ViUInt32>(query.size()),
                &done) < VI_SUCCESS) {
      return false;
    }
    return viRead(vi, reinterpret_cast<ViBuf>(reply.data()), static_cast<ViUInt32>(reply.size()),
                  &done) >= VI_SUCCESS &&
           done == replySize;
  });
}

// Opens a new session for each call, before the measuring starts. An empty sample stands for a
// port that could not be opened.
Sample TesselQueries(size_t replySize, int count) {
  VisaSession vi(PtyResource(0));
  if (!vi.Ok()) return {};
  return VisaQueries(vi.Get(), QueryFor(replySize), replySize, count);
}

// Runs the script in its own process. pyserial is given the device path and PyVISA the resource
// name, both leading to the same first port; the order of the arguments is the one the script is
// called with in every mode.
Sample PythonQueries(const Bench& bench, const std::string& mode, size_t replySize, int count) {
  const std::string target = mode == "pyserial" ? bench.ptys[0]->SlavePath() : PtyResource(0);
  return RunPython(bench.options.python,
                   {bench.options.script, mode, target, std::to_string(count),
                    std::to_string(replySize), QueryFor(replySize), bench.options.libvisa});
}

// Each round runs the four clients one after another, so that a change in the machine's load falls
// on all of them and not on one row.
void QueryRows(const Bench& bench, Table& table) {
  constexpr int kRounds = 10;
  for (const size_t size : {size_t{40}, size_t{4096}, size_t{65536}}) {
    // Queries per round. A full run makes 2000 / 10 = 200 for the two smaller replies and 200 / 10
    // = 20 for 64 KiB; a quick one makes 30 and 3. The lower bound of 1 keeps a round from being
    // empty.
    const int count = std::max(1, (size > 4096 ? bench.queries / 10 : bench.queries) / kRounds);
    // pyserial's read_until takes a byte at a time: fewer of its long queries.
    const int pythonCount = size == 40 ? count : size == 4096 ? count / 10 + 1 : 2;
    std::vector<Sample> floor, tessel, pyserial, pyvisa;
    for (int round = 0; round < kRounds; ++round) {
      floor.push_back(TermiosQueries(bench, size, count));
      tessel.push_back(TesselQueries(size, count));
      pyserial.push_back(PythonQueries(bench, "pyserial", size, pythonCount));
      pyvisa.push_back(PythonQueries(bench, "pyvisa", size, count));
    }
    // The combined termios sample is the base of all four ratios, its own row included.
    const Sample base = Combine(floor);
    const std::string reply = " (" + SizeText(size) + " reply)";
    table.Row("termios client in C" + reply, base, base);
    table.Row("Tessel, C API" + reply, Combine(tessel), base);
    table.Row("pyserial" + reply, Combine(pyserial), base);
    table.Row("Tessel, PyVISA" + reply, Combine(pyvisa), base);
  }
  // The loopback sends the query itself back, so the expected length is the 6 bytes of "*IDN?\n".
  // This row has no termios counterpart and passes an empty base.
  VisaSession vi(SimResource(0));
  if (vi.Ok()) {
    table.Row("Tessel, C API on sim:loopback (6 B echo)",
              VisaQueries(vi.Get(), "*IDN?\n", 6, bench.queries * 5), {});
  }
}

// --- setting changes -----------------------------------------------------

// One baud-rate change per operation, between two rates, so that every one
// reaches the device.
Sample BaudChanges(const std::string& resource, int count) {
  VisaSession vi(resource);
  if (!vi.Ok()) return {};
  int changes = 0;
  return Measure(count, [&] {
    const ViUInt32 baud = ++changes % 2 == 0 ? 9600 : 19200;
    return viSetAttribute(vi.Get(), VI_ATTR_ASRL_BAUD, baud) >= VI_SUCCESS;
  });
}

void SettingsRows(const Bench& bench, Table& table, const std::string& prefix = "") {
  table.Row(prefix + "viSetAttribute baud rate on sim:loopback",
            BaudChanges(SimResource(0), bench.queries * 5), {});
  table.Row(prefix + "viSetAttribute baud rate on a pty",
            BaudChanges(PtyResource(0), bench.queries), {});
}

// --- bulk transfers ------------------------------------------------------

double TermiosBulk(const Bench& bench, bool reading) {
  // The client, the data and the buffer are ready before the timing begins. A write is timed until
  // the 3 bytes of "OK\n" arrive, which the responder sends only after taking all 16 MiB; without
  // that wait, bytes still queued in the kernel would count as transferred.
  TermiosClient client(bench.ptys[0]->SlavePath());
  const std::string data = Filler(kBulkBytes, false);
  std::vector<char> buffer(kBulkBytes);
  return Rate(kBulkBytes, [&] {
    if (reading)
      return client.Write("B" + std::to_string(kBulkBytes) + "\n") &&
             client.ReadCount(buffer.data(), kBulkBytes);
    char ok[8];
    return client.Write("S" + std::to_string(kBulkBytes) + "\n") && client.Write(data) &&
           client.ReadLine(ok, sizeof ok) == 3;
  });
}

// Returns the rate and raises *heapGrowth to the largest growth seen, so the caller can pass one
// variable through several transfers. A port that does not open gives a rate of 0 and leaves
// *heapGrowth alone.
double TesselBulk(bool reading, long* heapGrowth) {
  VisaSession vi(PtyResource(0));
  if (!vi.Ok()) return 0;
  // One viRead or viWrite moves the whole 16 MiB, so its time-out has to cover the full transfer:
  // 20 s.
  viSetAttribute(vi.Get(), VI_ATTR_TMO_VALUE, 20000);
  const std::string data = Filler(kBulkBytes, false);
  std::vector<char> buffer(kBulkBytes);
  auto write = [&](const std::string& bytes) {
    ViUInt32 done = 0;
    return viWrite(vi.Get(), reinterpret_cast<ViConstBuf>(bytes.data()),
                   static_cast<ViUInt32>(bytes.size()), &done) >= VI_SUCCESS &&
           done == bytes.size();
  };
  auto read = [&](ViUInt32 count) {
    ViUInt32 done = 0;
    return viRead(vi.Get(), reinterpret_cast<ViBuf>(buffer.data()), count, &done) >= VI_SUCCESS &&
           done == count;
  };
  // One small exchange first, so that what a session allocates once is not
  // counted as growth with the data moved.
  write("*IDN?\n");
  read(static_cast<ViUInt32>(kIdnReply.size()));
  // Read after the data and the buffer are allocated, so their 32 MiB are not taken for growth in
  // the library.
  const long heapBefore = HeapInUse();
  const double rate = Rate(kBulkBytes, [&] {
    if (reading) return write("B" + std::to_string(kBulkBytes) + "\n") && read(kBulkBytes);
    return write("S" + std::to_string(kBulkBytes) + "\n") && write(data) && read(3);
  });
  *heapGrowth = std::max(*heapGrowth, HeapInUse() - heapBefore);
  return rate;
}

void BulkRows(const Bench& bench, Table& table) {
  // Starting from zero and keeping the maximum of both directions, the row never shows a negative
  // growth.
  long growth = 0;
  for (const bool reading : {true, false}) {
    const std::string what = reading ? "bulk read of 16 MiB" : "bulk write of 16 MiB";
    const double floor = TermiosBulk(bench, reading);
    table.RateRow("termios client in C, " + what, floor, floor);
    table.RateRow("Tessel, C API, " + what, TesselBulk(reading, &growth), floor);
  }
  table.ValueRow("heap growth over the bulk transfers", std::to_string(growth) + " B");
}

// --- waiting --------------------------------------------------------------

// The completion handler notes when it ran.
std::atomic<std::chrono::steady_clock::rep> completionAt{0};

ViStatus NoteCompletion(ViSession, ViEventType, ViEvent, ViAddr) {
  completionAt = std::chrono::steady_clock::now().time_since_epoch().count();
  return VI_SUCCESS;
}

// Waits (5 s at most) for the completion handler to run after `since`; the
// microseconds from `since` to the handler, negative when it did not run.
double AwaitCompletion(std::chrono::steady_clock::time_point since) {
  using Clock = std::chrono::steady_clock;
  const auto giveUp = since + std::chrono::seconds(5);
  Clock::rep at;
  while ((at = completionAt.load()) < since.time_since_epoch().count()) {
    if (Clock::now() > giveUp) return -1;
    std::this_thread::yield();
  }
  return std::chrono::duration<double, std::micro>(Clock::time_point(Clock::duration(at)) - since)
      .count();
}

// A one-byte read job with a completion handler on sim:loopback: the CPU of
// the whole process while no data comes, then the time from the data (the
// session's own byte, echoed by the far end) to the handler, the job having
// waited long enough for its thread to be asleep.
void JobRows(const Bench& bench, Table& table, ViUInt32 waitMs) {
  using Clock = std::chrono::steady_clock;
  VisaSession vi(SimResource(0));
  viInstallHandler(vi.Get(), VI_EVENT_IO_COMPLETION, NoteCompletion, nullptr);
  viEnableEvent(vi.Get(), VI_EVENT_IO_COMPLETION, VI_HNDLR, VI_NULL);
  ViByte byte = 0;
  ViJobId job = VI_NULL;
  viReadAsync(vi.Get(), &byte, 1, &job);
  const CpuShare share =
      MeasureCpuShare([&] { std::this_thread::sleep_for(std::chrono::milliseconds(waitMs)); });
  table.ValueRow(
      "pending asynchronous read with a handler, " + std::to_string(waitMs / 1000) + " s, no data",
      share.Text());
  const auto terminated = Clock::now();
  viTerminate(vi.Get(), VI_NULL, job);
  AwaitCompletion(terminated);
  std::vector<double> times;
  const ViByte data = 'x';
  ViUInt32 written = 0;
  for (int round = 0; round < bench.queries / 4; ++round) {
    if (viReadAsync(vi.Get(), &byte, 1, &job) < VI_SUCCESS) break;
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    const auto sent = Clock::now();
    viWrite(vi.Get(), &data, 1, &written);
    const double us = AwaitCompletion(sent);
    if (us < 0) break;
    times.push_back(us);
  }
  table.ValueRow("data -> completion handler, median of " + std::to_string(times.size()),
                 std::to_string(static_cast<long>(bench::Median(times))) + " us");
}

void WaitingRows(const Bench& bench, Table& table) {
  const ViUInt32 waitMs = bench.options.quick ? 2000 : 10000;
  {
    VisaSession vi(PtyResource(0));
    viSetAttribute(vi.Get(), VI_ATTR_TMO_VALUE, waitMs);
    char buffer[64];
    ViUInt32 done = 0;
    const CpuShare share = MeasureCpuShare(
        [&] { viRead(vi.Get(), reinterpret_cast<ViBuf>(buffer), sizeof buffer, &done); });
    table.ValueRow("waiting read, " + std::to_string(waitMs / 1000) + " s, no data", share.Text());
  }
  VisaSession vi(PtyResource(0));
  viEnableEvent(vi.Get(), VI_EVENT_ASRL_CHAR, VI_QUEUE, VI_NULL);
  viEnableEvent(vi.Get(), VI_EVENT_ASRL_CTS, VI_QUEUE, VI_NULL);
  const CpuShare share =
      MeasureCpuShare([&] { std::this_thread::sleep_for(std::chrono::milliseconds(waitMs / 2)); });
  table.ValueRow("idle port with events enabled, " + std::to_string(waitMs / 2000) + " s",
                 share.Text());
  JobRows(bench, table, waitMs / 2);
}

// --- opens and searches ---------------------------------------------------

void ConfigurationRows(const Bench& bench, Table& table) {
  // Each size gets its own file and its own resource manager session. If the manager does not
  // open, the rows of that size are left out.
  for (const int records : {1, 64, 256}) {
    WriteConfiguration(bench, records);
    // A file changed within the last two seconds is read again at every
    // look-up (its time stamps may not show a change yet); a configuration
    // in use is older.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    ViSession rm = VI_NULL;
    if (viOpenDefaultRM(&rm) < VI_SUCCESS) continue;
    // Port 41 belongs to record 0, so it is configured in all three sizes.
    const std::string resource = "ASRL" + std::to_string(kSearchPortBase + 1) + "::INSTR";
    // 256 records are measured with 100 opens and the smaller sizes with 1000; searches take a
    // tenth of that, 10 or 100.
    const int count = records > 64 ? 100 : 1000;
    const Sample open = Measure(count, [&] {
      ViSession vi = VI_NULL;
      return viOpen(rm, resource.c_str(), VI_NULL, 0, &vi) >= VI_SUCCESS && viClose(vi) >= 0;
    });
    // Both are kept outside the lambda because the rows below need the outcome of the last search.
    ViUInt32 found = 0;
    ViStatus findStatus = VI_SUCCESS;
    const Sample find = Measure(count / 10, [&] {
      ViFindList list = VI_NULL;
      char name[256];
      findStatus = viFindRsrc(rm, "ASRL?*INSTR", &list, &found, name);
      // A search that matches nothing is still a complete search and counts as good; it leaves no
      // find list to close.
      if (findStatus == VI_ERROR_RSRC_NFOUND) return true;
      return findStatus >= VI_SUCCESS && viClose(list) >= VI_SUCCESS;
    });
    viClose(rm);
    const std::string of = " (" + std::to_string(records) + " records)";
    table.Row("viOpen + viClose" + of, open, {});
    // With an unsupported search no attempt succeeds, so the row gets a text in place of a median.
    if (findStatus == VI_ERROR_NSUP_OPER) {
      table.ValueRow("viFindRsrc" + of, "searches not supported by this build");
    } else {
      table.Row("viFindRsrc, " + std::to_string(found) + " found" + of, find, {});
    }
  }
  // Puts back the empty configuration, so that the throughput and memory rows do not run against
  // 256 records.
  WriteConfiguration(bench, 0);
}

// --- aggregate throughput -------------------------------------------------

// Queries per second of `threads` threads, each with its own session on its
// own port or all on the first one.
double ThreadRate(const std::function<std::string(int)>& resource, int threads, bool onePort,
                  int runMs, size_t replySize) {
  // Every thread gets a session of its own even when all share one port, so the one-port case
  // measures contention for the port and not for a session.
  std::vector<std::unique_ptr<VisaSession>> sessions;
  for (int i = 0; i < threads; ++i)
    sessions.push_back(std::make_unique<VisaSession>(resource(onePort ? 0 : i)));
  // Each thread writes only its own element, and the sum is taken after the joins, so the counts
  // need no lock.
  std::vector<long> counts(threads, 0);
  std::vector<std::thread> workers;
  // One deadline for all threads, set after the sessions are open so that opening takes nothing
  // from the period.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(runMs);
  for (int i = 0; i < threads; ++i) {
    workers.emplace_back(
        [&, i] { counts[i] = QueriesUntil(sessions[i]->Get(), replySize, until); });
  }
  for (auto& worker : workers) worker.join();
  long total = 0;
  for (const long c : counts) total += c;
  // Scales to one second: 1500 queries in 300 ms give 5000. The double factor keeps the division
  // from being cut to a whole number.
  return total * 1000.0 / runMs;
}

// The same with one process per port, each started as a worker.
double ProcessRate(const char* self, const std::function<std::string(int)>& resource, int processes,
                   int runMs, size_t replySize) {
  // The workers get 300 ms to start and open their sessions. They all wait for this same moment,
  // so that their measured periods overlap.
  const long startMs = WallMs() + 300;
  std::vector<std::unique_ptr<Child>> workers;
  for (int i = 0; i < processes; ++i) {
    // The order must match the argv positions that WorkerMain reads.
    workers.push_back(std::make_unique<Child>(
        self, std::vector<std::string>{"--worker", resource(i), std::to_string(startMs),
                                       std::to_string(runMs), std::to_string(replySize)}));
  }
  long total = 0;
  // A worker that cannot open its port prints no count, and atol then adds 0 to the total.
  for (auto& worker : workers) total += std::atol(worker->Output().c_str());
  return total * 1000.0 / runMs;
}

// Compares each rate with an ideal one. If one thread alone makes 20000 queries, 4 threads on
// separate ports are held against 80000, but 4 on one port against 20000, as they share what that
// port can carry. Processes have their own single-process base.
void ScalingRows(const Bench& bench, const char* self, Table& table) {
  // Named function objects, because Case holds references to them that must stay valid through the
  // loop.
  const std::function<std::string(int)> pty = PtyResource;
  const std::function<std::string(int)> sim = SimResource;
  struct Case {
    const char* what;
    const std::function<std::string(int)>& resource;
    size_t reply;
  };
  for (const Case& c : {Case{"sim:loopback", sim, 6}, Case{"pty", pty, kIdnReply.size()}}) {
    const double single = ThreadRate(c.resource, 1, false, bench.runMs, c.reply);
    const double singleProcess = ProcessRate(self, c.resource, 1, bench.runMs, c.reply);
    for (const int n : {1, 2, 4, 8}) {
      const std::string of = std::string(c.what) + ", " + std::to_string(n);
      table.ScaleRow("threads on separate ports, " + of,
                     ThreadRate(c.resource, n, false, bench.runMs, c.reply), n * single);
      table.ScaleRow("threads on one port, " + of,
                     ThreadRate(c.resource, n, true, bench.runMs, c.reply), single);
      table.ScaleRow("processes on separate ports, " + of,
                     ProcessRate(self, c.resource, n, bench.runMs, c.reply), n * singleProcess);
    }
  }
}

// The thread rows on sim:loopback alone, in rounds taken in turn: the
// library's own contention without the kernel's terminals.
void ThreadRows(const Bench& bench, Table& table) {
  const std::function<std::string(int)> sim = SimResource;
  constexpr int kRounds = 5;
  for (int round = 0; round < kRounds; ++round) {
    // The single thread is measured anew in each round, so the ratios compare runs made close
    // together in time.
    const double single = ThreadRate(sim, 1, false, bench.runMs, 6);
    table.ScaleRow("round " + std::to_string(round + 1) + ", one thread", single, single);
    for (const int n : {2, 4, 8}) {
      const std::string of = std::to_string(n) + " threads";
      table.ScaleRow("  separate ports, " + of, ThreadRate(sim, n, false, bench.runMs, 6),
                     n * single);
      table.ScaleRow("  one port, " + of, ThreadRate(sim, n, true, bench.runMs, 6), single);
    }
  }
}

// --- memory ---------------------------------------------------------------

void MemoryRows(Table& table) {
  ViSession rm = VI_NULL;
  if (viOpenDefaultRM(&rm) < VI_SUCCESS) return;
  // All sessions are on one port, so whatever is allocated once is spread over more of them as the
  // count grows; the row for 1 shows it in full.
  for (const int count : {1, 100, 500}) {
    const long before = HeapInUse();
    std::vector<ViSession> sessions(count, VI_NULL);
    for (auto& vi : sessions) viOpen(rm, SimResource(0).c_str(), VI_NULL, 0, &vi);
    // Has to be read while the sessions are still open, since closing them gives memory back.
    const long used = HeapInUse() - before;
    for (const ViSession vi : sessions) viClose(vi);
    table.ValueRow(
        "memory of " + std::to_string(count) + " sessions on one port",
        std::to_string(used / 1024) + " KiB, " + std::to_string(used / count) + " B each");
  }
  viClose(rm);
}

// Standard output must carry the count alone, because ProcessRate parses it; the error text goes
// to standard error.
int WorkerMain(char** argv) {
  VisaSession vi(argv[2]);
  if (!vi.Ok()) {
    std::fprintf(stderr, "bench_table: worker cannot open %s\n", argv[2]);
    return 1;
  }
  // The session is already open when the wait for the common start begins, so the time to open it
  // is not part of the measured period.
  const long startMs = std::atol(argv[3]);
  const int runMs = std::atoi(argv[4]);
  while (WallMs() < startMs) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const long count =
      QueriesUntil(vi.Get(), std::strtoul(argv[5], nullptr, 10),
                   std::chrono::steady_clock::now() + std::chrono::milliseconds(runMs));
  std::printf("%ld\n", count);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "--worker") return WorkerMain(argv);
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: bench_table PYTHON SCRIPT LIBVISA [--quick | --threads | --settings | "
                 "--waiting]\n");
    return 2;
  }
  const std::string mode = argc > 4 ? argv[4] : "";
  Bench bench;
  bench.options = {argv[1], argv[2], argv[3], mode == "--quick"};
  if (bench.options.quick) {
    bench.queries = 300;
    bench.runMs = 300;
  }
  bench.dir = bench::PrepareEnvironment();
  for (int i = 0; i < kPtyPorts; ++i) bench.ptys.push_back(std::make_unique<ServedPty>());
  if (bench.dir.empty() || !bench.ptys.back()->Ok()) {
    std::fprintf(stderr, "bench_table: no scratch directory or pseudo-terminal\n");
    return 1;
  }
  WriteRegistry(bench);
  WriteConfiguration(bench, 0);

  Table table;
  if (mode == "--waiting") {
    table.Section("Waiting", "");
    WaitingRows(bench, table);
    std::filesystem::remove_all(bench.dir);
    return table.Failed() ? 1 : 0;
  }
  if (mode == "--threads") {
    table.Section("Aggregate queries per second on sim:loopback",
                  "ratio to N x one thread alone; on one port, to one thread");
    ThreadRows(bench, table);
    std::filesystem::remove_all(bench.dir);
    return table.Failed() ? 1 : 0;
  }
  if (mode == "--settings") {
    table.Section("Setting changes, median", "");
    for (int round = 0; round < 5; ++round)
      SettingsRows(bench, table, "round " + std::to_string(round + 1) + ", ");
    std::filesystem::remove_all(bench.dir);
    return table.Failed() ? 1 : 0;
  }
  table.Section("Query round trip, median, and CPU per query", "ratio to the termios client");
  QueryRows(bench, table);
  table.Section("Setting changes, median", "");
  SettingsRows(bench, table);
  table.Section("Bulk transfers", "ratio to the termios client");
  BulkRows(bench, table);
  table.Section("Waiting", "");
  WaitingRows(bench, table);
  table.Section("Opens and searches, median (configuration file older than 2 s)", "");
  ConfigurationRows(bench, table);
  table.Section("Aggregate queries per second",
                "ratio to N x one thread (or process) alone; on one port, to one thread");
  ScalingRows(bench, argv[0], table);
  table.Section("Memory", "");
  MemoryRows(table);
  bench.ptys.clear();
  std::filesystem::remove_all(bench.dir);
  return table.Failed() ? 1 : 0;
}
