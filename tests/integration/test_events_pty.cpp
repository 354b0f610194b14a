// Serial events through the library on a pseudo-terminal: bytes the
// instrument sends raise VI_EVENT_ASRL_CHAR, and the termination character
// VI_EVENT_ASRL_TERMCHAR, for the sessions that queue them.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "leak_check.h"
#include "pty_responder.h"
#include "test_env.h"
#include "visa.h"

namespace {

constexpr int kPort = 8;
constexpr const char* kResource = "ASRL8::INSTR";

class PtyEvents : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.Ok());
    pty_.MapAsComPort(testenv::RegistryPath(), kPort);
    ASSERT_EQ(viOpenDefaultRM(&rm_), VI_SUCCESS);
    ASSERT_EQ(viOpen(rm_, kResource, VI_NULL, 0, &vi_), VI_SUCCESS);
  }
  void TearDown() override {
    if (rm_ != VI_NULL) viClose(rm_);
  }

  // The type of the next queued occurrence, or VI_NULL when none came.
  ViEventType Next(ViEventType wanted, ViUInt32 timeoutMs = 5000) {
    ViEventType type = VI_NULL;
    ViEvent event = VI_NULL;
    if (viWaitOnEvent(vi_, wanted, timeoutMs, &type, &event) < VI_SUCCESS) return VI_NULL;
    EXPECT_EQ(viClose(event), VI_SUCCESS);
    return type;
  }

  PtyPort pty_;
  ViSession rm_ = VI_NULL;
  ViSession vi_ = VI_NULL;
};

TEST_F(PtyEvents, IncomingBytesRaiseCharacterAndTerminationCharacterEvents) {
  ASSERT_EQ(viEnableEvent(vi_, VI_EVENT_ASRL_CHAR, VI_QUEUE, VI_NULL), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(vi_, VI_EVENT_ASRL_TERMCHAR, VI_QUEUE, VI_NULL), VI_SUCCESS);
  EXPECT_EQ(Next(VI_ALL_ENABLED_EVENTS, 50), VI_NULL) << "nothing arrived yet";

  ASSERT_TRUE(pty_.Send("ok\n"));
  EXPECT_EQ(Next(VI_EVENT_ASRL_TERMCHAR), VI_EVENT_ASRL_TERMCHAR);
  EXPECT_EQ(Next(VI_EVENT_ASRL_CHAR), VI_EVENT_ASRL_CHAR);

  // The bytes are still there for the reader.
  char buffer[8] = {};
  ViUInt32 count = 0;
  EXPECT_EQ(viRead(vi_, reinterpret_cast<ViBuf>(buffer), sizeof buffer, &count), VI_SUCCESS);
  EXPECT_EQ(std::string(buffer, count), "ok\n");

  ASSERT_EQ(viDisableEvent(vi_, VI_ALL_ENABLED_EVENTS, VI_QUEUE), VI_SUCCESS);
  ASSERT_EQ(viDiscardEvents(vi_, VI_ALL_ENABLED_EVENTS, VI_QUEUE) >= VI_SUCCESS, true);
  ASSERT_TRUE(pty_.Send("x"));
  EXPECT_EQ(Next(VI_ALL_ENABLED_EVENTS, 50), VI_NULL) << "disabled: nothing queued";
}

// Many opens, enables and closes leave no monitor thread and no descriptor
// behind.
TEST_F(PtyEvents, OpenEnableCloseCyclesLeaveNothingBehind) {
  ASSERT_EQ(viClose(vi_), VI_SUCCESS);
  const testenv::LeakCheck leaks;
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(viOpen(rm_, kResource, VI_NULL, 0, &vi_), VI_SUCCESS);
    ASSERT_EQ(viEnableEvent(vi_, VI_EVENT_ASRL_CHAR, VI_QUEUE, VI_NULL), VI_SUCCESS);
    ASSERT_EQ(viClose(vi_), VI_SUCCESS);
  }
  EXPECT_EQ(leaks.LeftBehind(), "");
}

// What an I/O completion event says about its job.
struct Completion {
  ViStatus status = VI_SUCCESS;
  ViUInt32 count = 0;
  ViJobId job = 0;
  std::string operation;
};

Completion Describe(ViEvent event) {
  Completion c;
  char operation[256] = "";
  EXPECT_EQ(viGetAttribute(event, VI_ATTR_STATUS, &c.status), VI_SUCCESS);
  EXPECT_EQ(viGetAttribute(event, VI_ATTR_RET_COUNT, &c.count), VI_SUCCESS);
  EXPECT_EQ(viGetAttribute(event, VI_ATTR_JOB_ID, &c.job), VI_SUCCESS);
  EXPECT_EQ(viGetAttribute(event, VI_ATTR_OPER_NAME, operation), VI_SUCCESS);
  c.operation = operation;
  return c;
}

class PtyJobs : public PtyEvents {
 protected:
  void SetUp() override {
    PtyEvents::SetUp();
    ASSERT_EQ(viEnableEvent(vi_, VI_EVENT_IO_COMPLETION, VI_QUEUE, VI_NULL), VI_SUCCESS);
  }
  Completion AwaitCompletion() {
    ViEventType type = VI_NULL;
    ViEvent event = VI_NULL;
    EXPECT_EQ(viWaitOnEvent(vi_, VI_EVENT_IO_COMPLETION, 5000, &type, &event), VI_SUCCESS);
    if (event == VI_NULL) return {VI_ERROR_TMO, 0, 0, ""};
    const Completion c = Describe(event);
    viClose(event);
    return c;
  }
};

TEST_F(PtyJobs, AnAsynchronousReadCompletesWhenItsDataArrives) {
  char buffer[16] = {};
  ViJobId job = VI_NULL;
  ASSERT_EQ(viReadAsync(vi_, reinterpret_cast<ViBuf>(buffer), sizeof buffer, &job), VI_SUCCESS);
  EXPECT_NE(job, VI_NULL);
  ASSERT_TRUE(pty_.Send("42\n"));
  const Completion c = AwaitCompletion();
  EXPECT_EQ(c.status, VI_SUCCESS);
  EXPECT_EQ(c.count, 3u);
  EXPECT_EQ(c.job, job);
  EXPECT_EQ(c.operation, "viReadAsync");
  EXPECT_EQ(std::string(buffer, 3), "42\n");
}

// What is refused starts nothing: the caller's id stays as it was, and the
// running job is found by its own id only.
TEST_F(PtyJobs, ARefusedStartLeavesTheCallersIdAlone) {
  static constexpr ViJobId kUntouched = 0x5EED5EED;
  auto expectRefused = [](const char* why, const std::function<ViStatus(ViPJobId)>& start,
                          ViStatus expected) {
    SCOPED_TRACE(why);
    ViJobId location = kUntouched;
    EXPECT_EQ(start(&location), expected);
    EXPECT_EQ(location, kUntouched);
  };
  expectRefused(
      "no buffer to read into", [&](ViPJobId id) { return viReadAsync(vi_, nullptr, 4, id); },
      VI_ERROR_INV_PARAMETER);
  expectRefused(
      "no bytes to write", [&](ViPJobId id) { return viWriteAsync(vi_, nullptr, 4, id); },
      VI_ERROR_INV_PARAMETER);

  char buffer[16] = {};
  ViJobId job = VI_NULL;
  ASSERT_EQ(viReadAsync(vi_, reinterpret_cast<ViBuf>(buffer), sizeof buffer, &job), VI_SUCCESS);
  ViSession other = VI_NULL;
  ASSERT_EQ(viOpen(rm_, kResource, VI_NULL, 0, &other), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(other, VI_EVENT_IO_COMPLETION, VI_QUEUE, VI_NULL), VI_SUCCESS);
  char more[16];
  expectRefused(
      "a second read",
      [&](ViPJobId id) { return viReadAsync(vi_, reinterpret_cast<ViBuf>(more), 4, id); },
      VI_ERROR_IN_PROGRESS);
  expectRefused(
      "a write beside the read",
      [&](ViPJobId id) { return viWriteAsync(vi_, reinterpret_cast<ViConstBuf>("ab"), 2, id); },
      VI_ERROR_IN_PROGRESS);
  expectRefused(
      "a read of another session of the port",
      [&](ViPJobId id) { return viReadAsync(other, reinterpret_cast<ViBuf>(more), 4, id); },
      VI_ERROR_IN_PROGRESS);

  EXPECT_EQ(viTerminate(vi_, VI_NULL, 1), VI_ERROR_INV_JOB_ID);
  ASSERT_TRUE(pty_.Send("ok\n"));
  const Completion c = AwaitCompletion();
  EXPECT_EQ(c.status, VI_SUCCESS);
  EXPECT_EQ(c.job, job);
  EXPECT_EQ(std::string(buffer, c.count), "ok\n");
  EXPECT_EQ(viWaitOnEvent(vi_, VI_EVENT_IO_COMPLETION, 0, nullptr, nullptr), VI_ERROR_TMO)
      << "the refused starts raised nothing";
}

TEST_F(PtyJobs, TerminatingAPendingReadCompletesItWithAnAbort) {
  char buffer[16];
  ViJobId job = VI_NULL;
  ASSERT_EQ(viReadAsync(vi_, reinterpret_cast<ViBuf>(buffer), sizeof buffer, &job), VI_SUCCESS);
  EXPECT_EQ(viTerminate(vi_, VI_NULL, job), VI_SUCCESS);
  const Completion c = AwaitCompletion();
  EXPECT_EQ(c.status, VI_ERROR_ABORT);
  EXPECT_EQ(c.count, 0u);
}

TEST_F(PtyJobs, AnAsynchronousWriteEndsWithTheTerminationCharacter) {
  ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_ASRL_END_OUT, VI_ASRL_END_TERMCHAR), VI_SUCCESS);
  ViJobId job = VI_NULL;
  ASSERT_EQ(viWriteAsync(vi_, reinterpret_cast<ViConstBuf>("abc"), 3, &job), VI_SUCCESS);
  const Completion c = AwaitCompletion();
  EXPECT_EQ(c.status, VI_SUCCESS);
  EXPECT_EQ(c.count, 3u);
  EXPECT_EQ(c.operation, "viWriteAsync");
  EXPECT_EQ(pty_.ReadMaster(4, 2000), "abc\n");
}

// A handler enabled for completions runs when the data has arrived, with no
// call of the application's meanwhile.
std::mutex handled;
std::condition_variable handlerRan;
std::vector<Completion> completions;

ViStatus _VI_FUNCH OnCompletion(ViSession, ViEventType, ViEvent event, ViAddr) {
  const Completion c = Describe(event);
  {
    std::lock_guard guard(handled);
    completions.push_back(c);
  }
  handlerRan.notify_all();
  return VI_SUCCESS;
}

TEST_F(PtyJobs, ACompletionHandlerRunsWithoutTheApplicationAsking) {
  {
    std::lock_guard guard(handled);
    completions.clear();
  }
  ASSERT_EQ(viDisableEvent(vi_, VI_EVENT_IO_COMPLETION, VI_QUEUE), VI_SUCCESS);
  ASSERT_EQ(viInstallHandler(vi_, VI_EVENT_IO_COMPLETION, OnCompletion, nullptr), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(vi_, VI_EVENT_IO_COMPLETION, VI_HNDLR, VI_NULL), VI_SUCCESS);
  char buffer[16];
  ViJobId job = VI_NULL;
  ASSERT_EQ(viReadAsync(vi_, reinterpret_cast<ViBuf>(buffer), sizeof buffer, &job), VI_SUCCESS);
  ASSERT_TRUE(pty_.Send("hi\n"));
  std::unique_lock guard(handled);
  ASSERT_TRUE(
      handlerRan.wait_for(guard, std::chrono::seconds(5), [] { return !completions.empty(); }));
  EXPECT_EQ(completions[0].status, VI_SUCCESS);
  EXPECT_EQ(completions[0].count, 3u);
  EXPECT_EQ(completions[0].job, job);
  EXPECT_EQ(completions[0].operation, "viReadAsync");
}

}  // namespace
