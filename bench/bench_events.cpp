// How soon an occurrence raised by a plug-in's thread reaches the
// application: a handler run by the core's dispatcher, a viWaitOnEvent on
// another thread, and a completion handler of an asynchronous job whose data
// arrives while the application calls nothing; and the CPU time a session
// with handlers enabled uses while nothing happens, and while a job waits.
// The plug-in is a minimal one registered through the core's own services.
//
// Usage: bench_events [occurrences]   (default 2000)
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "objects.h"
#include "services.h"
#include "visa.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<Clock::rep> handlerEntered{0};
CoreEventRecord* jobEvent = nullptr;
CoreSessionRecord* jobSession = nullptr;
std::atomic<ViJobId> jobId{0};

ViStatus Parse(CoreSessionRecord*, const char* name, ViUInt16* type, ViUInt16* number, char*, char*,
               char*) {
  if (std::string(name) != "BENCH1::INSTR") return VI_ERROR_RSRC_NFOUND;
  *type = 97;
  *number = 1;
  return VI_SUCCESS;
}

VcoreOpTable sessionTable = nullptr;

ViStatus Open(CoreSessionRecord*, const char*, ViAccessMode, ViUInt32, CoreSessionRecord* session) {
  static char object;
  session->sessionObject = &object;
  const ViEventType types[] = {VI_EVENT_IO_COMPLETION, VI_EVENT_ASRL_CHAR};
  core::SesnSetEventTypes(session, 2, types, nullptr);
  return core::SesnSetOpTable(session, sessionTable, nullptr, nullptr, nullptr);
}

ViStatus Close(CoreSessionRecord*) {
  return VI_SUCCESS;
}
ViStatus Enable(CoreSessionRecord*, ViEventType, ViUInt16, ViEventFilter) {
  return VI_SUCCESS;
}
ViStatus Disable(CoreSessionRecord*, ViEventType, ViUInt16) {
  return VI_SUCCESS;
}

ViStatus ReadAsync(CoreSessionRecord* vi, ViByte*, ViUInt32, ViJobId* id) {
  if (core::EventCreate(vi, VI_EVENT_IO_COMPLETION, &jobEvent, nullptr) != VI_SUCCESS) {
    return VI_ERROR_QUEUE_ERROR;
  }
  jobSession = vi;
  jobId = *id;
  return VI_SUCCESS;
}

// What the plug-in's job driver does when the data has arrived.
void CompleteJob() {
  jobEvent->jobId = jobId.exchange(0);
  jobEvent->status = VI_SUCCESS;
  core::EventRaise(jobSession, jobEvent, nullptr);
}

ViStatus Terminate(CoreSessionRecord*, ViUInt16, ViJobId) {
  return VI_SUCCESS;
}

void RegisterPlugin() {
  VcoreOpTable rm = nullptr;
  core::OpTableCreate("Bench RsrcMgr", 0x300000, 0, &rm);
  core::OpTableAdd(rm, "viParseRsrcEx", AsProc<vcore_op::ParseRsrcEx>(Parse));
  core::OpTableAdd(rm, "viOpen", AsProc<vcore_op::Open>(Open));
  core::OpTableCreate("Bench Session", 0x300000, 0, &sessionTable);
  core::OpTableAdd(sessionTable, "viClose", AsProc<vcore_op::Close>(Close));
  core::OpTableAdd(sessionTable, "viEnableEvent", AsProc<vcore_op::EnableEvent>(Enable));
  core::OpTableAdd(sessionTable, "viDisableEvent", AsProc<vcore_op::DisableEvent>(Disable));
  core::OpTableAdd(sessionTable, "viReadAsync", AsProc<vcore_op::ReadAsync>(ReadAsync));
  core::OpTableAdd(sessionTable, "viTerminate", AsProc<vcore_op::Terminate>(Terminate));
}

ViStatus NoteEntry(ViSession, ViEventType, ViEvent, ViAddr) {
  handlerEntered = Clock::now().time_since_epoch().count();
  return VI_SUCCESS;
}

void Raise(ViSession vi) {
  CoreSessionRecord* record = core::FindSessionRecord(vi);
  CoreEventRecord* occurrence = nullptr;
  if (core::EventCreate(record, VI_EVENT_ASRL_CHAR, &occurrence, nullptr) == VI_SUCCESS) {
    core::EventRaise(record, occurrence, nullptr);
  }
}

double MicrosecondsFrom(Clock::time_point start, Clock::rep end) {
  return std::chrono::duration<double, std::micro>(Clock::time_point(Clock::duration(end)) - start)
      .count();
}

// Waits for the handler to note its entry after `start`.
Clock::rep AwaitHandler(Clock::time_point start) {
  Clock::rep entered;
  while ((entered = handlerEntered.load()) < start.time_since_epoch().count()) {
    std::this_thread::yield();
  }
  return entered;
}

struct Summary {
  double median = 0;
  double p99 = 0;
};

Summary Summarize(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  if (values.empty()) return {};
  return {values[values.size() / 2], values[values.size() * 99 / 100]};
}

std::vector<double> RaiseToHandler(ViSession vi, int count) {
  std::vector<double> times;
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    Raise(vi);
    times.push_back(MicrosecondsFrom(start, AwaitHandler(start)));
  }
  return times;
}

// The application waits on one thread, the plug-in raises on another.
std::vector<double> RaiseToWait(ViSession vi, int count) {
  std::vector<double> times;
  std::atomic<Clock::rep> raisedAt{0};
  std::atomic<bool> waiting{false};
  std::thread monitor([&] {
    for (int i = 0; i < count; ++i) {
      while (!waiting.exchange(false)) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::microseconds(200));  // the waiter sleeps now
      raisedAt = Clock::now().time_since_epoch().count();
      Raise(vi);
    }
  });
  for (int i = 0; i < count; ++i) {
    waiting = true;
    if (viWaitOnEvent(vi, VI_EVENT_ASRL_CHAR, 5000, nullptr, nullptr) < VI_SUCCESS) break;
    const auto now = Clock::now();
    times.push_back(std::chrono::duration<double, std::micro>(
                        now - Clock::time_point(Clock::duration(raisedAt.load())))
                        .count());
  }
  monitor.join();
  return times;
}

// From the data arriving to the completion handler, with no call of the
// application in between.
std::vector<double> DataToCompletionHandler(ViSession vi, int count) {
  std::vector<double> times;
  ViByte buffer[8];
  for (int i = 0; i < count; ++i) {
    if (viReadAsync(vi, buffer, sizeof buffer, nullptr) < VI_SUCCESS) break;
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    const auto start = Clock::now();
    CompleteJob();
    times.push_back(MicrosecondsFrom(start, AwaitHandler(start)));
    while (jobId) std::this_thread::yield();
  }
  return times;
}

double CpuMsOver(std::chrono::milliseconds span) {
  auto cpu = [] {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
  };
  const double before = cpu();
  std::this_thread::sleep_for(span);
  return cpu() - before;
}

void Print(const char* what, const Summary& s, std::size_t count) {
  std::printf("%-46s %10.1f %10.1f %8zu\n", what, s.median, s.p99, count);
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  char scratch[] = "/tmp/tessel-bench-XXXXXX";
  if (!mkdtemp(scratch)) return 1;
  setenv("TESSEL_PLUGIN_PATH", scratch, 1);  // this plug-in only
  setenv("TESSEL_RUNTIME_DIR", scratch, 1);
  RegisterPlugin();
  ViSession rm = VI_NULL;
  ViSession vi = VI_NULL;
  if (viOpenDefaultRM(&rm) < VI_SUCCESS ||
      viOpen(rm, "BENCH1::INSTR", VI_NULL, 0, &vi) < VI_SUCCESS ||
      viInstallHandler(vi, VI_EVENT_ASRL_CHAR, NoteEntry, nullptr) < VI_SUCCESS ||
      viInstallHandler(vi, VI_EVENT_IO_COMPLETION, NoteEntry, nullptr) < VI_SUCCESS) {
    std::fprintf(stderr, "bench_events: cannot open the session\n");
    return 1;
  }
  viEnableEvent(vi, VI_EVENT_ASRL_CHAR, VI_HNDLR, VI_NULL);
  const auto handled = RaiseToHandler(vi, count);
  const double idleCpu = CpuMsOver(std::chrono::milliseconds(1000));
  viDisableEvent(vi, VI_EVENT_ASRL_CHAR, VI_HNDLR);
  viEnableEvent(vi, VI_EVENT_ASRL_CHAR, VI_QUEUE, VI_NULL);
  const auto waited = RaiseToWait(vi, count);
  viEnableEvent(vi, VI_EVENT_IO_COMPLETION, VI_HNDLR, VI_NULL);
  const auto completed = DataToCompletionHandler(vi, count / 4);
  ViByte buffer[8];
  viReadAsync(vi, buffer, sizeof buffer, nullptr);
  const double pendingCpu = CpuMsOver(std::chrono::milliseconds(1000));
  viClose(rm);
  std::filesystem::remove_all(scratch);

  std::printf("%-46s %10s %10s %8s\n", "from raise to the application", "median(us)", "p99(us)",
              "count");
  Print("handler on the dispatcher", Summarize(handled), handled.size());
  Print("viWaitOnEvent on another thread", Summarize(waited), waited.size());
  Print("completion handler, data to handler", Summarize(completed), completed.size());
  std::printf("\n%-46s %10.2f\n", "CPU ms over 1 s, handler enabled, idle", idleCpu);
  std::printf("%-46s %10.2f\n", "CPU ms over 1 s, job pending for a handler", pendingCpu);
  return 0;
}
