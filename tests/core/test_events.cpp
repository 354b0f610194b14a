// Events through the C API over a fake plug-in that raises occurrences the
// way the serial plug-in does: from threads of its own (its monitor, and its
// job driver once a job's data has arrived), and for asynchronous jobs from
// inside its viTerminate and viClose.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "objects.h"
#include "services.h"
#include "test_env.h"
#include "visa.h"
#include "waiting.h"

namespace {

using namespace std::chrono_literals;

// Everything the fake plug-in and the handlers saw; tests wait on it.
struct Seen {
  std::mutex lock;
  std::condition_variable changed;
  std::map<ViEventType, int> plugInEnables;  // enables minus disables
  int closes = 0;
  int terminates = 0;
  ViJobId terminatedJob = 0;
  std::vector<std::string> handled;  // one line per handler call
  std::vector<std::thread::id> handlerThreads;
  bool driverStop = false;

  // The job the plug-in holds, as the serial plug-in does: one per session.
  ViJobId jobId = 0;
  ViByte* jobBuffer = nullptr;
  ViUInt32 jobCount = 0;
  CoreEventRecord* jobEvent = nullptr;
  CoreSessionRecord* jobSession = nullptr;
  bool dataArrived = false;

  void Note(const std::function<void(Seen&)>& change) {
    {
      std::lock_guard guard(lock);
      change(*this);
    }
    changed.notify_all();
  }

  bool WaitFor(const std::function<bool(Seen&)>& condition) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, 10s, [&] { return condition(*this); });
  }

  void Reset() {
    std::lock_guard guard(lock);
    plugInEnables.clear();
    closes = terminates = 0;
    terminatedJob = 0;
    handled.clear();
    handlerThreads.clear();
    driverStop = false;
    jobId = 0;
    dataArrived = false;
  }
};

Seen seen;
VcoreOpTable sessionTable = nullptr;

ViStatus FakeParse(CoreSessionRecord*, const char* name, ViUInt16* type, ViUInt16* number, char*,
                   char*, char*) {
  if (std::strcmp(name, "EVT1::INSTR") != 0) return VI_ERROR_RSRC_NFOUND;
  *type = 98;
  *number = 1;
  return VI_SUCCESS;
}

ViStatus FakeOpen(CoreSessionRecord*, const char*, ViAccessMode, ViUInt32,
                  CoreSessionRecord* session) {
  static char object;
  session->sessionObject = &object;
  const ViEventType types[] = {VI_EVENT_IO_COMPLETION, VI_EVENT_ASRL_CTS, VI_EVENT_ASRL_CHAR};
  core::SesnSetEventTypes(session, 3, types, nullptr);
  return core::SesnSetOpTable(session, sessionTable, nullptr, nullptr, nullptr);
}

// Completes the pending job into the core's record and raises it; called
// with the lock of `seen` held, as the plug-in holds its job record.
void CompleteJobLocked(ViStatus status, ViUInt32 count) {
  CoreEventRecord* event = std::exchange(seen.jobEvent, nullptr);
  event->jobBuffer = seen.jobBuffer;
  event->doneCount = count;
  event->jobId = std::exchange(seen.jobId, 0);
  event->status = status;
  core::EventRaise(seen.jobSession, event, nullptr);
}

ViStatus FakeClose(CoreSessionRecord*) {
  seen.Note([](Seen& s) {
    if (s.jobId) CompleteJobLocked(VI_ERROR_ABORT, 0);
    ++s.closes;
  });
  return VI_SUCCESS;
}

ViStatus FakeEnable(CoreSessionRecord*, ViEventType type, ViUInt16, ViEventFilter) {
  seen.Note([type](Seen& s) { ++s.plugInEnables[type]; });
  return VI_SUCCESS;
}

ViStatus FakeDisable(CoreSessionRecord*, ViEventType type, ViUInt16) {
  seen.Note([type](Seen& s) { --s.plugInEnables[type]; });
  return VI_SUCCESS;
}

// Fails always, for the exception handlers.
ViStatus FakeWrite(CoreSessionRecord*, const ViByte*, ViUInt32, ViUInt32*) {
  return VI_ERROR_TMO;
}

// Records the job; called with the lock of `seen` held.
ViStatus StartJobLocked(CoreSessionRecord* vi, ViByte* buffer, ViUInt32 count, ViJobId* jobId) {
  ViUInt16 enabled = 0;
  core::EventIsEnabled(vi, VI_EVENT_IO_COMPLETION, &enabled);
  if (enabled != 1) return VI_ERROR_QUEUE_ERROR;
  if (seen.jobId) return VI_ERROR_IN_PROGRESS;
  if (core::EventCreate(vi, VI_EVENT_IO_COMPLETION, &seen.jobEvent, nullptr) != VI_SUCCESS) {
    return VI_ERROR_QUEUE_ERROR;
  }
  seen.jobId = *jobId;  // the core placed the id there
  seen.jobBuffer = buffer;
  seen.jobCount = count;
  seen.jobSession = vi;
  return VI_SUCCESS;
}

// The job driver sees the new job.
ViStatus FakeReadAsync(CoreSessionRecord* vi, ViByte* buffer, ViUInt32 count, ViJobId* jobId) {
  ViStatus status = VI_SUCCESS;
  seen.Note([&](Seen&) { status = StartJobLocked(vi, buffer, count, jobId); });
  return status;
}

// The device refuses the bytes at once, so the job completes with the error
// before the start returns, as the serial plug-in's write jobs may.
ViStatus FakeWriteAsync(CoreSessionRecord* vi, const ViByte* buffer, ViUInt32 count,
                        ViJobId* jobId) {
  std::lock_guard guard(seen.lock);
  const ViStatus started = StartJobLocked(vi, const_cast<ViByte*>(buffer), count, jobId);
  if (started == VI_SUCCESS) CompleteJobLocked(VI_ERROR_IO, 0);
  return started;
}

// The plug-in's job driver: a thread that completes the pending job once
// the test says its data has arrived, and sleeps otherwise.
class JobDriver {
 public:
  JobDriver() : thread_([] { Run(); }) {}
  ~JobDriver() {
    seen.Note([](Seen& s) { s.driverStop = true; });
    thread_.join();
  }
  JobDriver(const JobDriver&) = delete;
  JobDriver& operator=(const JobDriver&) = delete;

 private:
  static void Run() {
    std::unique_lock guard(seen.lock);
    for (;;) {
      seen.changed.wait(guard, [] { return seen.driverStop || (seen.jobId && seen.dataArrived); });
      if (seen.driverStop) return;
      std::memset(seen.jobBuffer, 'x', seen.jobCount);
      CompleteJobLocked(VI_SUCCESS_MAX_CNT, seen.jobCount);
    }
  }

  std::thread thread_;
};

ViStatus FakeTerminate(CoreSessionRecord*, ViUInt16, ViJobId job) {
  seen.Note([job](Seen& s) {
    ++s.terminates;
    s.terminatedJob = job;
    if (s.jobId && (job == VI_NULL || job == s.jobId)) CompleteJobLocked(VI_ERROR_ABORT, 0);
  });
  return VI_SUCCESS;
}

void RegisterFakePlugin() {
  static bool done = false;
  if (done) return;
  done = true;
  setenv("TESSEL_PLUGIN_PATH", testenv::Dir().c_str(), 1);  // no real plug-ins
  VcoreOpTable rm = nullptr;
  core::OpTableCreate("Events RsrcMgr", 0x300000, 0, &rm);
  core::OpTableAdd(rm, "viParseRsrcEx", AsProc<vcore_op::ParseRsrcEx>(FakeParse));
  core::OpTableAdd(rm, "viOpen", AsProc<vcore_op::Open>(FakeOpen));
  core::OpTableCreate("Events Session", 0x300000, 0, &sessionTable);
  core::OpTableAdd(sessionTable, "viClose", AsProc<vcore_op::Close>(FakeClose));
  core::OpTableAdd(sessionTable, "viEnableEvent", AsProc<vcore_op::EnableEvent>(FakeEnable));
  core::OpTableAdd(sessionTable, "viDisableEvent", AsProc<vcore_op::DisableEvent>(FakeDisable));
  core::OpTableAdd(sessionTable, "viWrite", AsProc<vcore_op::Write>(FakeWrite));
  core::OpTableAdd(sessionTable, "viReadAsync", AsProc<vcore_op::ReadAsync>(FakeReadAsync));
  core::OpTableAdd(sessionTable, "viWriteAsync", AsProc<vcore_op::WriteAsync>(FakeWriteAsync));
  core::OpTableAdd(sessionTable, "viTerminate", AsProc<vcore_op::Terminate>(FakeTerminate));
}

// Raises one occurrence as the plug-in's monitor does, on a thread of its own.
ViStatus RaiseFromMonitor(ViSession vi, ViEventType type) {
  ViStatus status = VI_SUCCESS;
  std::thread monitor([&] {
    CoreSessionRecord* record = core::FindSessionRecord(vi);
    CoreEventRecord* first = nullptr;
    status = core::EventCreate(record, type, &first, nullptr);
    if (status == VI_SUCCESS) status = core::EventRaise(record, first, nullptr);
  });
  monitor.join();
  return status;
}

// The threads of the process; the first thread started may bring a helper
// of the runtime along (a sanitizer's), so one is started before counting.
std::size_t ThreadCount() {
  std::thread([] {}).join();
  std::size_t count = 0;
  DIR* tasks = opendir("/proc/self/task");
  while (dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
  closedir(tasks);
  return count;
}

// Whether the thread `tid` of the process sleeps: for a test that acts once
// another thread waits in the core.  A thread that sleeps only for a moment
// on its way there lets the test act early, which the test then tolerates.
bool Sleeps(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  const std::string text{std::istreambuf_iterator<char>(stat), {}};
  const std::size_t name = text.rfind(')');
  return name != std::string::npos && name + 2 < text.size() && text[name + 2] == 'S';
}

bool SleepsSoon(pid_t tid) {
  return testenv::WaitUntil([tid] { return Sleeps(tid); });
}

// Waits for the threads of earlier work to end; they end soon, not at once.
bool ThreadCountFallsTo(std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (ThreadCount() > count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A handler that notes its user handle, the event type its event object
// tells, and its thread.
ViStatus NotingHandler(ViSession, ViEventType, ViEvent event, ViAddr userHandle) {
  ViEventType type = 0;
  viGetAttribute(event, VI_ATTR_EVENT_TYPE, &type);
  const std::string line = std::string(static_cast<const char*>(userHandle)) + " " +
                           std::to_string(type == VI_EVENT_ASRL_CTS ? 1 : 2);
  seen.Note([&](Seen& s) {
    s.handled.push_back(line);
    s.handlerThreads.push_back(std::this_thread::get_id());
  });
  return VI_SUCCESS;
}

ViStatus EndingHandler(ViSession, ViEventType, ViEvent, ViAddr userHandle) {
  seen.Note([&](Seen& s) { s.handled.push_back(static_cast<const char*>(userHandle)); });
  return VI_SUCCESS_NCHAIN;
}

char kFirst[] = "first";
char kSecond[] = "second";

class CoreEvents : public testing::Test {
 protected:
  void SetUp() override {
    RegisterFakePlugin();
    seen.Reset();
    driver_ = std::make_unique<JobDriver>();
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    ASSERT_EQ(viOpen(rm, "EVT1::INSTR", VI_NULL, 0, &vi), VI_SUCCESS);
  }
  void TearDown() override {
    viClose(rm);
    driver_.reset();
  }

  bool HandledCount(std::size_t count) {
    return seen.WaitFor([count](Seen& s) { return s.handled.size() >= count; });
  }

  std::vector<std::string> Handled() {
    std::lock_guard guard(seen.lock);
    return seen.handled;
  }

  ViSession rm = VI_NULL;
  ViSession vi = VI_NULL;
  std::unique_ptr<JobDriver> driver_;
};

TEST_F(CoreEvents, AFullQueueKeepsTheOldestAndTheNextWaitTellsOfTheLoss) {
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_MAX_QUEUE_LENGTH, 2), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(vi, VI_ALL_ENABLED_EVENTS, VI_QUEUE, VI_NULL), VI_SUCCESS);
  EXPECT_EQ(RaiseFromMonitor(vi, VI_EVENT_ASRL_CTS), VI_SUCCESS);
  EXPECT_EQ(RaiseFromMonitor(vi, VI_EVENT_ASRL_CHAR), VI_SUCCESS);
  EXPECT_EQ(RaiseFromMonitor(vi, VI_EVENT_ASRL_CHAR), VI_ERROR_QUEUE_OVERFLOW);
  ViEventType type = 0;
  EXPECT_EQ(viWaitOnEvent(vi, VI_ALL_ENABLED_EVENTS, VI_TMO_IMMEDIATE, &type, nullptr),
            VI_WARN_QUEUE_OVERFLOW);
  EXPECT_EQ(type, VI_EVENT_ASRL_CTS) << "the oldest comes first";
  EXPECT_EQ(RaiseFromMonitor(vi, VI_EVENT_ASRL_CHAR), VI_SUCCESS);
  EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_ASRL_CHAR, VI_TMO_IMMEDIATE, nullptr, nullptr),
            VI_SUCCESS_QUEUE_NEMPTY);
  EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_ASRL_CHAR, VI_TMO_IMMEDIATE, nullptr, nullptr), VI_SUCCESS);
  EXPECT_EQ(viWaitOnEvent(vi, VI_ALL_ENABLED_EVENTS, VI_TMO_IMMEDIATE, &type, nullptr),
            VI_ERROR_TMO);
  EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_EXCEPTION, 0, &type, nullptr), VI_ERROR_NENABLED);
}

// A pending job leaves the wait asleep: only the occurrence ends it.
TEST_F(CoreEvents, AWaitEndsWhenAnOccurrenceArrivesFromAnotherThread) {
  ASSERT_EQ(viEnableEvent(vi, VI_ALL_ENABLED_EVENTS, VI_QUEUE, VI_NULL), VI_SUCCESS);
  ViByte buffer[2];
  ASSERT_EQ(viReadAsync(vi, buffer, 2, nullptr), VI_SUCCESS);
  std::thread monitor([this, waiter = gettid()] {
    SleepsSoon(waiter);
    RaiseFromMonitor(vi, VI_EVENT_ASRL_CTS);
  });
  ViEvent context = VI_NULL;
  EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_ASRL_CTS, VI_TMO_INFINITE, nullptr, &context), VI_SUCCESS);
  monitor.join();
  ViEventType type = 0;
  EXPECT_EQ(viGetAttribute(context, VI_ATTR_EVENT_TYPE, &type), VI_SUCCESS);
  EXPECT_EQ(type, VI_EVENT_ASRL_CTS);
  ViUInt32 status = 0;
  EXPECT_EQ(viGetAttribute(context, VI_ATTR_STATUS, &status), VI_ERROR_NSUP_ATTR)
      << "a line event has no job";
  EXPECT_EQ(viClose(context), VI_SUCCESS);
  EXPECT_EQ(viClose(context), VI_ERROR_INV_OBJECT);
}

TEST_F(CoreEvents, HandlersRunNewestFirstOnACoreThreadWithTheirUserHandles) {
  ASSERT_EQ(viInstallHandler(vi, VI_EVENT_ASRL_CTS, NotingHandler, kFirst), VI_SUCCESS);
  ASSERT_EQ(viInstallHandler(vi, VI_EVENT_ASRL_CTS, NotingHandler, kSecond), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(vi, VI_EVENT_ASRL_CTS, VI_HNDLR, VI_NULL), VI_SUCCESS);
  ASSERT_EQ(RaiseFromMonitor(vi, VI_EVENT_ASRL_CTS), VI_SUCCESS);
  ASSERT_TRUE(HandledCount(2));
  EXPECT_EQ(Handled(), (std::vector<std::string>{"second 1", "first 1"}));
  {
    std::lock_guard guard(seen.lock);
    EXPECT_NE(seen.handlerThreads[0], std::this_thread::get_id());
    EXPECT_EQ(seen.handlerThreads[0], seen.handlerThreads[1]);
  }
  // A handler that ends the chain keeps the older ones from running.
  ASSERT_EQ(viInstallHandler(vi, VI_EVENT_ASRL_CTS, EndingHandler, kFirst), VI_SUCCESS);
  ASSERT_EQ(RaiseFromMonitor(vi, VI_EVENT_ASRL_CTS), VI_SUCCESS);
  ASSERT_TRUE(HandledCount(3));
  ASSERT_EQ(viUninstallHandler(vi, VI_EVENT_ASRL_CTS, EndingHandler, kFirst), VI_SUCCESS);
  ASSERT_EQ(RaiseFromMonitor(vi, VI_EVENT_ASRL_CTS), VI_SUCCESS);
  ASSERT_TRUE(HandledCount(5));
  EXPECT_EQ(Handled(),
            (std::vector<std::string>{"second 1", "first 1", "first", "second 1", "first 1"}));
}

ViEvent keptContext = VI_NULL;

ViStatus KeepingHandler(ViSession, ViEventType, ViEvent event, ViAddr) {
  seen.Note([event](Seen& s) {
    if (!keptContext) keptContext = event;
    s.handled.push_back("kept");
  });
  return VI_SUCCESS;
}

TEST_F(CoreEvents, TheEventObjectOfAHandlerIsClosedWhenItReturns) {
  ASSERT_EQ(viInstallHandler(vi, VI_EVENT_ASRL_CTS, KeepingHandler, nullptr), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(vi, VI_EVENT_ASRL_CTS, VI_HNDLR, VI_NULL), VI_SUCCESS);
  ASSERT_EQ(RaiseFromMonitor(vi, VI_EVENT_ASRL_CTS), VI_SUCCESS);
  ASSERT_TRUE(HandledCount(1));
  // The core closes it after the handler returned; wait for the next one
  // to know the first delivery is over.
  ASSERT_EQ(RaiseFromMonitor(vi, VI_EVENT_ASRL_CTS), VI_SUCCESS);
  ASSERT_TRUE(HandledCount(2));
  ViEventType type = 0;
  std::lock_guard guard(seen.lock);
  ASSERT_NE(keptContext, VI_NULL);
  EXPECT_EQ(viGetAttribute(keptContext, VI_ATTR_EVENT_TYPE, &type), VI_ERROR_INV_OBJECT);
}

TEST_F(CoreEvents, SuspendedHandlersGetTheKeptOccurrencesWhenSwitchedBack) {
  ASSERT_EQ(viInstallHandler(vi, VI_EVENT_ASRL_CTS, NotingHandler, kFirst), VI_SUCCESS);
  ASSERT_EQ(viInstallHandler(vi, VI_EVENT_ASRL_CHAR, NotingHandler, kFirst), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(vi, VI_EVENT_ASRL_CTS, VI_SUSPEND_HNDLR, VI_NULL), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(vi, VI_EVENT_ASRL_CHAR, VI_HNDLR, VI_NULL), VI_SUCCESS);
  ASSERT_EQ(RaiseFromMonitor(vi, VI_EVENT_ASRL_CTS), VI_SUCCESS);
  ASSERT_EQ(RaiseFromMonitor(vi, VI_EVENT_ASRL_CTS), VI_SUCCESS);
  // The handlers of one session run in order, so the CHAR handler running
  // shows that the suspended CTS occurrences were not delivered before it.
  ASSERT_EQ(RaiseFromMonitor(vi, VI_EVENT_ASRL_CHAR), VI_SUCCESS);
  ASSERT_TRUE(HandledCount(1));
  ASSERT_EQ(viEnableEvent(vi, VI_EVENT_ASRL_CTS, VI_HNDLR, VI_NULL), VI_SUCCESS);
  ASSERT_TRUE(HandledCount(3));
  EXPECT_EQ(Handled(), (std::vector<std::string>{"first 2", "first 1", "first 1"}));

  // Kept occurrences that are discarded never reach a handler.
  ASSERT_EQ(viEnableEvent(vi, VI_EVENT_ASRL_CTS, VI_SUSPEND_HNDLR, VI_NULL), VI_SUCCESS);
  ASSERT_EQ(RaiseFromMonitor(vi, VI_EVENT_ASRL_CTS), VI_SUCCESS);
  EXPECT_EQ(viDiscardEvents(vi, VI_EVENT_ASRL_CTS, VI_SUSPEND_HNDLR), VI_SUCCESS);
  EXPECT_EQ(viDiscardEvents(vi, VI_EVENT_ASRL_CTS, VI_SUSPEND_HNDLR), VI_SUCCESS_QUEUE_EMPTY);
  ASSERT_EQ(viEnableEvent(vi, VI_EVENT_ASRL_CTS, VI_HNDLR, VI_NULL), VI_SUCCESS);
  ASSERT_EQ(RaiseFromMonitor(vi, VI_EVENT_ASRL_CHAR), VI_SUCCESS);
  ASSERT_TRUE(HandledCount(4));
  EXPECT_EQ(Handled().back(), "first 2");
  EXPECT_EQ(Handled().size(), 4u);
}

ViStatus NoHandler(ViSession, ViEventType, ViEvent, ViAddr) {
  return VI_SUCCESS;
}

TEST_F(CoreEvents, InstallAndUninstallFollowTheHandlerAndItsUserHandle) {
  EXPECT_EQ(viEnableEvent(vi, VI_EVENT_ASRL_CTS, VI_HNDLR, VI_NULL), VI_ERROR_HNDLR_NINSTALLED);
  EXPECT_EQ(viInstallHandler(vi, VI_EVENT_ASRL_CTS, nullptr, kFirst), VI_ERROR_INV_HNDLR_REF);
  EXPECT_EQ(viInstallHandler(vi, VI_EVENT_SERVICE_REQ, NoHandler, kFirst), VI_ERROR_INV_EVENT);
  EXPECT_EQ(viInstallHandler(rm, VI_EVENT_ASRL_CTS, NoHandler, kFirst), VI_ERROR_NSUP_OPER);
  EXPECT_EQ(viInstallHandler(rm + 1000, VI_EVENT_ASRL_CTS, NoHandler, kFirst), VI_ERROR_INV_OBJECT);
  for (ViAddr user :
       {static_cast<ViAddr>(kFirst), static_cast<ViAddr>(kFirst), static_cast<ViAddr>(kSecond)}) {
    ASSERT_EQ(viInstallHandler(vi, VI_EVENT_ASRL_CTS, NoHandler, user), VI_SUCCESS);
  }
  ASSERT_EQ(viInstallHandler(vi, VI_EVENT_ASRL_CTS, NotingHandler, kFirst), VI_SUCCESS);
  struct Case {
    const char* name;
    ViHndlr handler;
    ViAddr user;
    ViStatus expected;
  } cases[] = {
      {"another user handle", NoHandler, nullptr, VI_ERROR_INV_HNDLR_REF},
      {"another handler", EndingHandler, kSecond, VI_ERROR_INV_HNDLR_REF},
      {"the handler and its handle", NoHandler, kSecond, VI_SUCCESS},
      {"gone already", NoHandler, kSecond, VI_ERROR_INV_HNDLR_REF},
      {"any handler with the handle, both copies too", VI_ANY_HNDLR, kFirst, VI_SUCCESS},
      {"nothing left with it", NoHandler, kFirst, VI_ERROR_INV_HNDLR_REF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(viUninstallHandler(vi, VI_EVENT_ASRL_CTS, c.handler, c.user), c.expected);
  }
  EXPECT_EQ(viEnableEvent(vi, VI_EVENT_ASRL_CTS, VI_HNDLR, VI_NULL), VI_ERROR_HNDLR_NINSTALLED)
      << "NotingHandler went with VI_ANY_HNDLR";
}

// The codes that tell a call changed nothing, and the plug-in hearing of a
// type only when it gets its first mechanism and loses its last.
TEST_F(CoreEvents, EnablesAndDisablesTellWhatWasAlreadySo) {
  ASSERT_EQ(viInstallHandler(vi, VI_EVENT_ASRL_CTS, NoHandler, nullptr), VI_SUCCESS);
  struct Case {
    const char* name;
    std::function<ViStatus()> call;
    ViStatus expected;
    int plugInEnables;
  } cases[] = {
      {"queue", [&] { return viEnableEvent(vi, VI_EVENT_ASRL_CTS, VI_QUEUE, VI_NULL); }, VI_SUCCESS,
       1},
      {"queue again", [&] { return viEnableEvent(vi, VI_EVENT_ASRL_CTS, VI_QUEUE, VI_NULL); },
       VI_SUCCESS_EVENT_EN, 1},
      {"handlers too",
       [&] { return viEnableEvent(vi, VI_EVENT_ASRL_CTS, VI_QUEUE | VI_HNDLR, VI_NULL); },
       VI_SUCCESS, 1},
      {"suspended instead",
       [&] { return viEnableEvent(vi, VI_EVENT_ASRL_CTS, VI_SUSPEND_HNDLR, VI_NULL); }, VI_SUCCESS,
       1},
      {"a filter context", [&] { return viEnableEvent(vi, VI_EVENT_ASRL_CTS, VI_QUEUE, 5); },
       VI_ERROR_INV_CONTEXT, 1},
      {"two handler mechanisms",
       [&] { return viEnableEvent(vi, VI_EVENT_ASRL_CTS, VI_HNDLR | VI_SUSPEND_HNDLR, VI_NULL); },
       VI_ERROR_INV_MECH, 1},
      {"no queue for exceptions",
       [&] { return viEnableEvent(vi, VI_EVENT_EXCEPTION, VI_QUEUE, VI_NULL); }, VI_ERROR_INV_MECH,
       1},
      {"handlers, not enabled", [&] { return viDisableEvent(vi, VI_EVENT_ASRL_CTS, VI_HNDLR); },
       VI_SUCCESS_EVENT_DIS, 1},
      {"queue off", [&] { return viDisableEvent(vi, VI_EVENT_ASRL_CTS, VI_QUEUE); }, VI_SUCCESS, 1},
      {"everything off", [&] { return viDisableEvent(vi, VI_EVENT_ASRL_CTS, VI_ALL_MECH); },
       VI_SUCCESS, 0},
      {"everything off again", [&] { return viDisableEvent(vi, VI_EVENT_ASRL_CTS, VI_ALL_MECH); },
       VI_SUCCESS_EVENT_DIS, 0},
      {"every type, none on",
       [&] { return viDisableEvent(vi, VI_ALL_ENABLED_EVENTS, VI_ALL_MECH); }, VI_SUCCESS_EVENT_DIS,
       0},
      {"nothing to discard",
       [&] { return viDiscardEvents(vi, VI_ALL_ENABLED_EVENTS, VI_ALL_MECH); },
       VI_SUCCESS_QUEUE_EMPTY, 0},
      {"queue once more", [&] { return viEnableEvent(vi, VI_EVENT_ASRL_CTS, VI_QUEUE, VI_NULL); },
       VI_SUCCESS, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), c.expected);
    std::lock_guard guard(seen.lock);
    EXPECT_EQ(seen.plugInEnables[VI_EVENT_ASRL_CTS], c.plugInEnables);
  }
  // A close withdraws what the session still has enabled.
  ASSERT_EQ(viClose(vi), VI_SUCCESS);
  std::lock_guard guard(seen.lock);
  EXPECT_EQ(seen.plugInEnables[VI_EVENT_ASRL_CTS], 0);
}

std::string failedOperation;
ViUInt32 failedStatus = 0;

// Fails an operation of its own: that failure is not reported again.
ViStatus ExceptionHandler(ViSession vi, ViEventType type, ViEvent event, ViAddr) {
  char name[256] = "";
  ViUInt32 status = 0;
  viGetAttribute(event, VI_ATTR_OPER_NAME, name);
  viGetAttribute(event, VI_ATTR_STATUS, &status);
  const bool isException = type == VI_EVENT_EXCEPTION;
  ViUInt32 written = 0;
  viWrite(vi, reinterpret_cast<const ViByte*>("x"), 1, &written);
  seen.Note([&](Seen& s) {
    failedOperation = name;
    failedStatus = status;
    s.handled.push_back(isException ? "exception" : "other");
  });
  return VI_SUCCESS;
}

TEST_F(CoreEvents, AFailedOperationReachesTheExceptionHandlerBeforeItReturns) {
  ViUInt32 written = 0;
  const auto* bytes = reinterpret_cast<const ViByte*>("abc");
  EXPECT_EQ(viWrite(vi, bytes, 3, &written), VI_ERROR_TMO) << "no handler enabled yet";
  ASSERT_EQ(viInstallHandler(vi, VI_EVENT_EXCEPTION, ExceptionHandler, nullptr), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(vi, VI_EVENT_EXCEPTION, VI_HNDLR, VI_NULL), VI_SUCCESS);
  EXPECT_EQ(viWrite(vi, bytes, 3, &written), VI_ERROR_TMO);
  EXPECT_EQ(Handled(), std::vector<std::string>{"exception"});
  {
    std::lock_guard guard(seen.lock);
    EXPECT_FALSE(seen.plugInEnables.count(VI_EVENT_EXCEPTION)) << "the core's own event";
  }
  EXPECT_EQ(failedOperation, "viWrite");
  EXPECT_EQ(failedStatus, static_cast<ViUInt32>(VI_ERROR_TMO));
  EXPECT_EQ(viDisableEvent(vi, VI_EVENT_EXCEPTION, VI_HNDLR), VI_SUCCESS);
  EXPECT_EQ(viWrite(vi, bytes, 3, &written), VI_ERROR_TMO);
  EXPECT_EQ(Handled().size(), 1u);
}

TEST_F(CoreEvents, AJobGetsItsIdBeforeThePluginAndCompletesWhileTheApplicationWaits) {
  ViByte buffer[4] = {};
  EXPECT_EQ(viReadAsync(vi, buffer, 4, nullptr), VI_ERROR_QUEUE_ERROR) << "completion not enabled";
  ASSERT_EQ(viEnableEvent(vi, VI_EVENT_IO_COMPLETION, VI_QUEUE, VI_NULL), VI_SUCCESS);
  ViJobId job = VI_NULL;
  ASSERT_EQ(viReadAsync(vi, buffer, 4, &job), VI_SUCCESS);
  EXPECT_NE(job, VI_NULL);
  {
    std::lock_guard guard(seen.lock);
    EXPECT_EQ(seen.jobId, job) << "the plug-in found the id in the location";
  }
  EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_IO_COMPLETION, VI_TMO_IMMEDIATE, nullptr, nullptr),
            VI_ERROR_TMO);
  std::thread device([waiter = gettid()] {
    SleepsSoon(waiter);
    seen.Note([](Seen& s) { s.dataArrived = true; });
  });
  ViEvent context = VI_NULL;
  ViEventType type = 0;
  ASSERT_EQ(viWaitOnEvent(vi, VI_EVENT_IO_COMPLETION, 10000, &type, &context), VI_SUCCESS);
  device.join();
  EXPECT_EQ(type, VI_EVENT_IO_COMPLETION);
  ViUInt32 status = 0, jobId = 0, count32 = 0;
  ViUInt64 count64 = 0;
  ViBuf reported = nullptr;
  EXPECT_EQ(viGetAttribute(context, VI_ATTR_STATUS, &status), VI_SUCCESS);
  EXPECT_EQ(status, static_cast<ViUInt32>(VI_SUCCESS_MAX_CNT));
  EXPECT_EQ(viGetAttribute(context, VI_ATTR_JOB_ID, &jobId), VI_SUCCESS);
  EXPECT_EQ(jobId, job);
  EXPECT_EQ(viGetAttribute(context, VI_ATTR_RET_COUNT_32, &count32), VI_SUCCESS);
  EXPECT_EQ(count32, 4u);
  EXPECT_EQ(viGetAttribute(context, VI_ATTR_RET_COUNT_64, &count64), VI_SUCCESS);
  EXPECT_EQ(count64, 4u);
  EXPECT_EQ(viGetAttribute(context, VI_ATTR_BUFFER, &reported), VI_SUCCESS);
  EXPECT_EQ(reported, buffer);
  char operation[256] = "";
  EXPECT_EQ(viGetAttribute(context, VI_ATTR_OPER_NAME, operation), VI_SUCCESS);
  EXPECT_STREQ(operation, "viReadAsync");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "xxxx");
  EXPECT_EQ(viSetAttribute(context, VI_ATTR_STATUS, 0), VI_ERROR_ATTR_READONLY);
  EXPECT_EQ(viClose(context), VI_SUCCESS);
  EXPECT_EQ(viTerminate(vi, VI_NULL, job), VI_ERROR_INV_JOB_ID) << "it is over";
}

TEST_F(CoreEvents, AJobThatDoesNotStartLeavesTheCallersIdAlone) {
  constexpr ViJobId kUntouched = 0x5EED5EED;
  ViByte buffer[4] = {};
  const std::pair<const char*, std::function<ViStatus(ViSession, ViPJobId)>> starts[] = {
      {"read", [&](ViSession s, ViPJobId id) { return viReadAsync(s, buffer, 4, id); }},
      {"write", [&](ViSession s, ViPJobId id) { return viWriteAsync(s, buffer, 4, id); }},
  };
  auto expectRefused = [&](const char* why, ViSession target, ViStatus expected) {
    for (const auto& [name, start] : starts) {
      SCOPED_TRACE(std::string(why) + ", " + name);
      ViJobId location = kUntouched;
      EXPECT_EQ(start(target, &location), expected);
      EXPECT_EQ(location, kUntouched);
    }
  };
  expectRefused("no session", VI_NULL, VI_ERROR_INV_OBJECT);
  expectRefused("a resource manager", rm, VI_ERROR_NSUP_OPER);
  expectRefused("completion not enabled", vi, VI_ERROR_QUEUE_ERROR);
  ASSERT_EQ(viEnableEvent(vi, VI_EVENT_IO_COMPLETION, VI_QUEUE, VI_NULL), VI_SUCCESS);
  ViSession holder = VI_NULL;
  ASSERT_EQ(viOpen(rm, "EVT1::INSTR", VI_NULL, 0, &holder), VI_SUCCESS);
  ASSERT_EQ(viLock(holder, VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_SUCCESS);
  expectRefused("locked by another session", vi, VI_ERROR_RSRC_LOCKED);
  ASSERT_EQ(viUnlock(holder), VI_SUCCESS);
  ViJobId job = VI_NULL;
  ASSERT_EQ(viReadAsync(vi, buffer, 4, &job), VI_SUCCESS);
  expectRefused("a job in progress", vi, VI_ERROR_IN_PROGRESS);

  // The refusals left the running job alone, and no job of their own.
  ASSERT_EQ(viTerminate(vi, VI_NULL, job), VI_SUCCESS);
  ViEvent context = VI_NULL;
  ASSERT_EQ(viWaitOnEvent(vi, VI_EVENT_IO_COMPLETION, VI_TMO_IMMEDIATE, nullptr, &context),
            VI_SUCCESS);
  ViJobId completed = VI_NULL;
  EXPECT_EQ(viGetAttribute(context, VI_ATTR_JOB_ID, &completed), VI_SUCCESS);
  EXPECT_EQ(completed, job);
}

// A program may take 1, or the next count, for an id that names no job.
TEST_F(CoreEvents, JobIdsAreUniqueAndNoSmallNumberNamesAJob) {
  ASSERT_EQ(viEnableEvent(vi, VI_EVENT_IO_COMPLETION, VI_QUEUE, VI_NULL), VI_SUCCESS);
  ViByte buffer[4] = {};
  ViJobId running = VI_NULL;
  ASSERT_EQ(viReadAsync(vi, buffer, 4, &running), VI_SUCCESS);
  for (ViJobId unknown : {ViJobId{1}, ViJobId{2}, running + 1}) {
    EXPECT_EQ(viTerminate(vi, VI_NULL, unknown), VI_ERROR_INV_JOB_ID) << unknown;
  }
  ASSERT_EQ(viTerminate(vi, VI_NULL, running), VI_SUCCESS);
  ASSERT_EQ(viWaitOnEvent(vi, VI_EVENT_IO_COMPLETION, VI_TMO_IMMEDIATE, nullptr, nullptr),
            VI_SUCCESS);

  std::set<ViJobId> ids{running};
  for (int round = 0; round < 2000; ++round) {
    ViJobId job = VI_NULL;
    ASSERT_EQ(viReadAsync(vi, buffer, 4, &job), VI_SUCCESS);
    EXPECT_NE(job, VI_NULL);
    ASSERT_EQ(viTerminate(vi, VI_NULL, job), VI_SUCCESS);
    ViEvent context = VI_NULL;
    ASSERT_EQ(viWaitOnEvent(vi, VI_EVENT_IO_COMPLETION, VI_TMO_IMMEDIATE, nullptr, &context),
              VI_SUCCESS);
    ViJobId completed = VI_NULL;
    viGetAttribute(context, VI_ATTR_JOB_ID, &completed);
    EXPECT_EQ(completed, job);
    viClose(context);
    ids.insert(job);
  }
  EXPECT_EQ(ids.size(), 2001u);
}

ViJobId startedWrite = VI_NULL;

ViStatus WriteCompletionHandler(ViSession, ViEventType, ViEvent event, ViAddr) {
  char operation[256] = "";
  ViJobId job = VI_NULL;
  ViUInt32 status = 0;
  viGetAttribute(event, VI_ATTR_OPER_NAME, operation);
  viGetAttribute(event, VI_ATTR_JOB_ID, &job);
  viGetAttribute(event, VI_ATTR_STATUS, &status);
  const std::string line = std::string(operation) + (job == startedWrite ? " its id" : " no id") +
                           (status == static_cast<ViUInt32>(VI_ERROR_IO) ? " failed" : " other");
  seen.Note([&](Seen& s) { s.handled.push_back(line); });
  return VI_SUCCESS;
}

// The completion goes out before the start returns, on the handlers' own
// thread: the id is in the caller's hands by the time a handler sees it.
TEST_F(CoreEvents, AJobThatFailsAtOnceTellsItsHandlerItsOperationAndTheIdItsCallerGot) {
  ASSERT_EQ(viInstallHandler(vi, VI_EVENT_IO_COMPLETION, WriteCompletionHandler, nullptr),
            VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(vi, VI_EVENT_IO_COMPLETION, VI_HNDLR, VI_NULL), VI_SUCCESS);
  ASSERT_EQ(viWriteAsync(vi, reinterpret_cast<ViConstBuf>("abc"), 3, &startedWrite), VI_SUCCESS);
  ASSERT_TRUE(HandledCount(1));
  EXPECT_EQ(Handled(), std::vector<std::string>{"viWriteAsync its id failed"});
}

TEST_F(CoreEvents, TerminatingAJobRaisesItsAbortedCompletion) {
  ASSERT_EQ(viEnableEvent(vi, VI_EVENT_IO_COMPLETION, VI_QUEUE, VI_NULL), VI_SUCCESS);
  ViByte buffer[4] = {};
  ViJobId job = VI_NULL;
  ASSERT_EQ(viReadAsync(vi, buffer, 4, &job), VI_SUCCESS);
  EXPECT_EQ(viTerminate(vi, 1, job), VI_ERROR_INV_DEGREE);
  EXPECT_EQ(viTerminate(vi, VI_NULL, job + 1), VI_ERROR_INV_JOB_ID);
  EXPECT_EQ(viTerminate(rm, VI_NULL, VI_NULL), VI_ERROR_NSUP_OPER);
  ASSERT_EQ(viTerminate(vi, VI_NULL, job), VI_SUCCESS);
  ViEvent context = VI_NULL;
  ASSERT_EQ(viWaitOnEvent(vi, VI_EVENT_IO_COMPLETION, VI_TMO_IMMEDIATE, nullptr, &context),
            VI_SUCCESS);
  ViUInt32 status = 0, count = 99;
  viGetAttribute(context, VI_ATTR_STATUS, &status);
  viGetAttribute(context, VI_ATTR_RET_COUNT, &count);
  EXPECT_EQ(status, static_cast<ViUInt32>(VI_ERROR_ABORT));
  EXPECT_EQ(count, 0u);
  // VI_NULL reaches the plug-in, which aborts every call in progress.
  EXPECT_EQ(viTerminate(vi, VI_NULL, VI_NULL), VI_SUCCESS);
  std::lock_guard guard(seen.lock);
  EXPECT_EQ(seen.terminates, 2);
  EXPECT_EQ(seen.terminatedJob, VI_NULL);
}

ViStatus CompletionHandler(ViSession, ViEventType, ViEvent event, ViAddr) {
  ViUInt32 count = 0;
  viGetAttribute(event, VI_ATTR_RET_COUNT_32, &count);
  seen.Note([count](Seen& s) { s.handled.push_back("completed " + std::to_string(count)); });
  return VI_SUCCESS;
}

TEST_F(CoreEvents, ACompletionHandlerRunsWhenTheDataArrivesWithoutTheApplicationCalling) {
  ASSERT_EQ(viInstallHandler(vi, VI_EVENT_IO_COMPLETION, CompletionHandler, nullptr), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(vi, VI_EVENT_IO_COMPLETION, VI_HNDLR, VI_NULL), VI_SUCCESS);
  ViByte buffer[3] = {};
  ASSERT_EQ(viReadAsync(vi, buffer, 3, nullptr), VI_SUCCESS);
  seen.Note([](Seen& s) { s.dataArrived = true; });
  ASSERT_TRUE(HandledCount(1));
  EXPECT_EQ(Handled(), std::vector<std::string>{"completed 3"});
}

ViStatus ClosingHandler(ViSession vi, ViEventType, ViEvent, ViAddr) {
  const ViStatus closed = viClose(vi);
  ViUInt32 written = 0;
  const ViStatus after = viWrite(vi, reinterpret_cast<const ViByte*>("x"), 1, &written);
  seen.Note([&](Seen& s) {
    s.handled.push_back("closed " + std::to_string(closed == VI_SUCCESS) + " plug-in closes " +
                        std::to_string(s.closes) + " then " +
                        std::to_string(after == VI_ERROR_INV_OBJECT));
  });
  return VI_SUCCESS;
}

TEST_F(CoreEvents, AHandlerClosesItsOwnSession) {
  const std::size_t threads = ThreadCount();
  ASSERT_EQ(viInstallHandler(vi, VI_EVENT_ASRL_CTS, ClosingHandler, nullptr), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(vi, VI_EVENT_ASRL_CTS, VI_HNDLR | VI_QUEUE, VI_NULL), VI_SUCCESS);
  ASSERT_EQ(RaiseFromMonitor(vi, VI_EVENT_ASRL_CTS), VI_SUCCESS);
  ASSERT_TRUE(HandledCount(1));
  EXPECT_EQ(Handled(), std::vector<std::string>{"closed 1 plug-in closes 0 then 1"});
  ASSERT_TRUE(seen.WaitFor([](Seen& s) { return s.closes == 1; }));
  // The handle goes a moment after the plug-in's close; until then the
  // closing session refuses occurrences.
  ViStatus raised = VI_SUCCESS;
  EXPECT_TRUE(testenv::WaitUntil([&] {
    raised = RaiseFromMonitor(vi, VI_EVENT_ASRL_CTS);
    return raised != VI_ERROR_NENABLED;
  }));
  EXPECT_EQ(raised, VI_ERROR_INV_OBJECT);
  EXPECT_EQ(viClose(vi), VI_ERROR_INV_OBJECT);
  EXPECT_TRUE(ThreadCountFallsTo(threads)) << "the dispatcher ended";
}

// A handler held until the test lets it go.
struct Gate {
  std::mutex lock;
  std::condition_variable changed;
  bool entered = false;
  bool open = false;
} gate;

ViStatus HeldHandler(ViSession, ViEventType, ViEvent, ViAddr) {
  std::unique_lock guard(gate.lock);
  gate.entered = true;
  gate.changed.notify_all();
  gate.changed.wait(guard, [] { return gate.open; });
  return VI_SUCCESS;
}

TEST_F(CoreEvents, ACloseWaitsForTheRunningHandlerAndDropsWhatIsQueuedAndPending) {
  gate.entered = gate.open = false;
  const std::size_t threads = ThreadCount();
  ASSERT_EQ(viInstallHandler(vi, VI_EVENT_ASRL_CTS, HeldHandler, nullptr), VI_SUCCESS);
  ASSERT_EQ(viInstallHandler(vi, VI_EVENT_ASRL_CHAR, NoHandler, nullptr), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(vi, VI_EVENT_ASRL_CTS, VI_HNDLR | VI_QUEUE, VI_NULL), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(vi, VI_EVENT_ASRL_CHAR, VI_SUSPEND_HNDLR, VI_NULL), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(vi, VI_EVENT_IO_COMPLETION, VI_QUEUE, VI_NULL), VI_SUCCESS);
  ViByte buffer[2];
  ASSERT_EQ(viReadAsync(vi, buffer, 2, nullptr), VI_SUCCESS);
  for (ViEventType type : {VI_EVENT_ASRL_CTS, VI_EVENT_ASRL_CTS, VI_EVENT_ASRL_CHAR}) {
    ASSERT_EQ(RaiseFromMonitor(vi, type), VI_SUCCESS);
  }
  {
    std::unique_lock guard(gate.lock);
    ASSERT_TRUE(gate.changed.wait_for(guard, 10s, [] { return gate.entered; }));
  }
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
    closed = true;
  });
  // The close has begun once new occurrences are refused.
  while (RaiseFromMonitor(vi, VI_EVENT_ASRL_CHAR) != VI_ERROR_NENABLED) std::this_thread::yield();
  EXPECT_FALSE(closed) << "the handler still runs";
  {
    std::lock_guard guard(gate.lock);
    gate.open = true;
  }
  gate.changed.notify_all();
  closer.join();
  std::lock_guard guard(seen.lock);
  EXPECT_EQ(seen.closes, 1);
  EXPECT_EQ(seen.jobId, VI_NULL) << "the close ended the job";
  EXPECT_TRUE(ThreadCountFallsTo(threads));
}

TEST_F(CoreEvents, ACloseEndsAWaitOnAnotherThread) {
  ASSERT_EQ(viEnableEvent(vi, VI_ALL_ENABLED_EVENTS, VI_QUEUE, VI_NULL), VI_SUCCESS);
  ViByte buffer[2];
  ASSERT_EQ(viReadAsync(vi, buffer, 2, nullptr), VI_SUCCESS);
  std::atomic<pid_t> waiting{0};
  std::thread waiter([this, &waiting] {
    waiting = gettid();
    EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_ASRL_CTS, VI_TMO_INFINITE, nullptr, nullptr),
              VI_ERROR_ABORT);
  });
  ASSERT_TRUE(testenv::WaitUntil([&waiting] { return waiting != 0 && Sleeps(waiting); }));
  EXPECT_EQ(viClose(vi), VI_SUCCESS);
  waiter.join();
}

std::mutex delivered;
std::vector<ViJobId> deliveredJobs;

ViStatus JobNotingHandler(ViSession, ViEventType, ViEvent event, ViAddr) {
  ViJobId job = VI_NULL;
  viGetAttribute(event, VI_ATTR_JOB_ID, &job);
  std::lock_guard guard(delivered);
  deliveredJobs.push_back(job);
  return VI_SUCCESS;
}

// Writes complete inside their start, reads as soon as the job driver sees
// them, and the session closes in the middle of it all: every
// completion a handler sees names a job that its caller was given.
TEST_F(CoreEvents, JobsStartingAndCompletingWhileTheSessionClosesNameOnlyStartedJobs) {
  deliveredJobs.clear();
  seen.Note([](Seen& s) { s.dataArrived = true; });
  ASSERT_EQ(viInstallHandler(vi, VI_EVENT_IO_COMPLETION, JobNotingHandler, nullptr), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(vi, VI_EVENT_IO_COMPLETION, VI_HNDLR, VI_NULL), VI_SUCCESS);
  std::mutex startedLock;
  std::vector<ViJobId> started;
  auto starter = [&](bool read) {
    ViByte buffer[2] = {};
    for (;;) {
      ViJobId job = VI_NULL;
      const ViStatus status =
          read ? viReadAsync(vi, buffer, 2, &job) : viWriteAsync(vi, buffer, 2, &job);
      if (status == VI_ERROR_INV_OBJECT) return;
      std::lock_guard guard(startedLock);
      if (status == VI_SUCCESS) started.push_back(job);
    }
  };
  std::thread reader(starter, true);
  std::thread writer(starter, false);
  EXPECT_TRUE(testenv::WaitUntil([] {
    std::lock_guard guard(delivered);
    return deliveredJobs.size() >= 1000;
  }));
  ASSERT_EQ(viClose(vi), VI_SUCCESS);
  reader.join();
  writer.join();
  std::lock_guard guard(delivered);
  std::sort(started.begin(), started.end());
  for (ViJobId job : deliveredJobs) {
    EXPECT_TRUE(std::binary_search(started.begin(), started.end(), job)) << job;
  }
}

TEST_F(CoreEvents, AThousandSessionsWithHandlersLeaveNoThreadBehind) {
  ASSERT_EQ(viClose(vi), VI_SUCCESS);
  const std::size_t threads = ThreadCount();
  for (int cycle = 0; cycle < 1000; ++cycle) {
    ASSERT_EQ(viOpen(rm, "EVT1::INSTR", VI_NULL, 0, &vi), VI_SUCCESS);
    ASSERT_EQ(viInstallHandler(vi, VI_EVENT_ASRL_CTS, NoHandler, nullptr), VI_SUCCESS);
    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_ASRL_CTS, VI_HNDLR, VI_NULL), VI_SUCCESS);
    if (cycle % 2) {
      ASSERT_EQ(RaiseFromMonitor(vi, VI_EVENT_ASRL_CTS), VI_SUCCESS);
    }
    ASSERT_EQ(viClose(vi), VI_SUCCESS);
  }
  EXPECT_EQ(ThreadCount(), threads);
}

}  // namespace
