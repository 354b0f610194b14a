// The core's exception events through libvisa.so, over the serial plug-in
// and a pseudo-terminal: a read that times out reaches the exception handler
// before it returns, and a handler may close the session it was called for.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pty_responder.h"
#include "test_env.h"
#include "visa.h"

namespace {

// A session on the pty gets a short time-out and an exception handler, and each failing call
// leaves its operation name and status in a Reported record that the tests compare. The fixture
// passes the record's address as the handler's user value, so the handler writes straight into the
// running test's fixture. ReadOne provokes the failure, as nothing is sent to the pty beforehand.
// The same record tells the handler whether to close the session.
constexpr int kPort = 6;
constexpr const char* kResource = "ASRL6::INSTR";

// `close` is set by the test and read by the handler; the other fields go the opposite way.
// `closed` starts as an error, so a handler that never got to viClose cannot pass for one that
// succeeded.
struct Reported {
  std::vector<std::string> operations;
  std::vector<ViStatus> statuses;
  bool close = false;
  ViStatus closed = VI_ERROR_SYSTEM_ERROR;
};

ViStatus OnException(ViSession vi, ViEventType type, ViEvent event, ViAddr user) {
  auto* reported = static_cast<Reported*>(user);
  char operation[256] = "";
  ViStatus status = VI_SUCCESS;
  if (type != VI_EVENT_EXCEPTION) return VI_SUCCESS;
  viGetAttribute(event, VI_ATTR_OPER_NAME, operation);
  viGetAttribute(event, VI_ATTR_STATUS, &status);
  reported->operations.push_back(operation);
  reported->statuses.push_back(status);
  // The close comes last, when the name and the status have already been read from the event.
  if (reported->close) reported->closed = viClose(vi);
  return VI_SUCCESS;
}

class CoreEventsPty : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.Ok());
    // The mapping must be in place before the session opens, since kResource names a port that
    // exists only through it.
    pty_.MapAsComPort(testenv::RegistryPath(), kPort);
    ASSERT_EQ(viOpenDefaultRM(&rm_), VI_SUCCESS);
    ASSERT_EQ(viOpen(rm_, kResource, VI_NULL, 0, &vi_), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_TMO_VALUE, 20), VI_SUCCESS);
    // The handler goes in before the event is enabled: VISA refuses VI_HNDLR for an event type
    // that has no handler.
    ASSERT_EQ(viInstallHandler(vi_, VI_EVENT_EXCEPTION, OnException, &reported_), VI_SUCCESS);
    ASSERT_EQ(viEnableEvent(vi_, VI_EVENT_EXCEPTION, VI_HNDLR, VI_NULL), VI_SUCCESS);
  }
  // Closing the resource manager also closes the sessions opened from it, so this serves both
  // tests, whether or not the handler has closed vi_.
  void TearDown() override { viClose(rm_); }

  ViStatus ReadOne() {
    ViByte byte = 0;
    ViUInt32 count = 0;
    return viRead(vi_, &byte, 1, &count);
  }

  PtyPort pty_;
  ViSession rm_ = VI_NULL;
  ViSession vi_ = VI_NULL;
  Reported reported_;
};

TEST_F(CoreEventsPty, ATimedOutReadReachesTheExceptionHandlerBeforeItReturns) {
  EXPECT_EQ(ReadOne(), VI_ERROR_TMO);
  // The whole vector is compared, so a second report of the same failure would fail the test too.
  EXPECT_EQ(reported_.operations, std::vector<std::string>{"viRead"});
  EXPECT_EQ(reported_.statuses, std::vector<ViStatus>{VI_ERROR_TMO});
  ASSERT_TRUE(pty_.Send("a"));
  ViByte byte = 0;
  ViUInt32 count = 0;
  // The 20 ms of the fixture suit a read meant to fail; this one must wait until the byte has come
  // through.
  ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_TMO_VALUE, 2000), VI_SUCCESS);
  // One byte was asked for and one came, so the read ends by its count and not by a termination
  // character.
  EXPECT_EQ(viRead(vi_, &byte, 1, &count), VI_SUCCESS_MAX_CNT);
  EXPECT_EQ(reported_.operations.size(), 1u) << "a success is not reported";
}

TEST_F(CoreEventsPty, AnExceptionHandlerClosesItsOwnSession) {
  reported_.close = true;
  EXPECT_EQ(ReadOne(), VI_ERROR_TMO);
  EXPECT_EQ(reported_.closed, VI_SUCCESS);
  // vi_ still holds the old handle, which no longer names a session. This failure adds no report,
  // as the check below shows: the handler went with its session.
  EXPECT_EQ(ReadOne(), VI_ERROR_INV_OBJECT);
  EXPECT_EQ(reported_.operations.size(), 1u);
}

}  // namespace
