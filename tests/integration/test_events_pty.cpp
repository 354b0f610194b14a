// Serial events through the library on a pseudo-terminal: bytes the
// instrument sends raise VI_EVENT_ASRL_CHAR, and the termination character
// VI_EVENT_ASRL_TERMCHAR, for the sessions that queue them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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
  auto entries = [](const char* dir) {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      (void)entry;
      ++n;
    }
    return n;
  };
  const std::size_t threads = entries("/proc/self/task");
  const std::size_t descriptors = entries("/proc/self/fd");
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(viOpen(rm_, kResource, VI_NULL, 0, &vi_), VI_SUCCESS);
    ASSERT_EQ(viEnableEvent(vi_, VI_EVENT_ASRL_CHAR, VI_QUEUE, VI_NULL), VI_SUCCESS);
    ASSERT_EQ(viClose(vi_), VI_SUCCESS);
  }
  EXPECT_EQ(entries("/proc/self/task"), threads);
  EXPECT_EQ(entries("/proc/self/fd"), descriptors);
}

}  // namespace
