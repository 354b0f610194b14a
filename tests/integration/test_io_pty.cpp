// Writes and reads through the library against a pseudo-terminal: exact
// binary counts, the read-ahead bytes two sessions of a port share, time-outs
// with partial counts, last-bit mode, concurrent writers and a read and a
// write running at once.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "pty_responder.h"
#include "test_env.h"
#include "visa.h"
#include "waiting.h"

namespace {

constexpr int kPort = 5;
constexpr const char* kResource = "ASRL5::INSTR";
constexpr std::size_t kBlock = 3000;
constexpr int kWrites = 4;

class PtyIo : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.Ok());
    pty_.MapAsComPort(testenv::RegistryPath(), kPort);
    ASSERT_EQ(viOpenDefaultRM(&rm_), VI_SUCCESS);
    ASSERT_EQ(Open(&vi_), VI_SUCCESS);
  }
  void TearDown() override {
    if (rm_ != VI_NULL) viClose(rm_);
  }

  ViStatus Open(ViSession* vi) { return viOpen(rm_, kResource, VI_NULL, 0, vi); }

  static ViStatus Write(ViSession vi, const std::string& bytes, ViUInt32* count) {
    return viWrite(vi, reinterpret_cast<ViConstBuf>(bytes.data()),
                   static_cast<ViUInt32>(bytes.size()), count);
  }

  // Reads up to `count` bytes; *bytes receives what was delivered.
  static ViStatus Read(ViSession vi, ViUInt32 count, std::string* bytes) {
    std::string buffer(count, '\0');
    ViUInt32 delivered = 0;
    const ViStatus status = viRead(vi, reinterpret_cast<ViBuf>(buffer.data()), count, &delivered);
    buffer.resize(delivered);
    *bytes = buffer;
    return status;
  }

  PtyPort pty_;
  ViSession rm_ = VI_NULL;
  ViSession vi_ = VI_NULL;
};

TEST_F(PtyIo, ABinaryReadDeliversExactlyTheCountWithEveryByteValue) {
  ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_ASRL_END_IN, VI_ASRL_END_NONE), VI_SUCCESS);
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_TRUE(pty_.Send(all + all + "rest"));
  std::string got;
  EXPECT_EQ(Read(vi_, 512, &got), VI_SUCCESS_MAX_CNT);
  EXPECT_EQ(got, all + all);
  EXPECT_EQ(Read(vi_, 4, &got), VI_SUCCESS_MAX_CNT);
  EXPECT_EQ(got, "rest");
}

// A read takes what the port's queue holds in one pass, so with the whole
// burst queued the second line can only come from the port's read-ahead.
TEST_F(PtyIo, TwoSessionsOfAPortShareTheBytesReadPastAnEnd) {
  ViSession second = VI_NULL;
  ASSERT_EQ(Open(&second), VI_SUCCESS);
  const std::string burst = "one\ntwo\n";
  EXPECT_TRUE(pty_.Send(burst));
  ASSERT_TRUE(testenv::WaitUntil([&] { return pty_.Queued() == static_cast<int>(burst.size()); }));
  std::string got;
  EXPECT_EQ(Read(vi_, 100, &got), VI_SUCCESS);
  EXPECT_EQ(got, "one\n");
  ASSERT_EQ(pty_.Queued(), 0) << "the first read took the whole burst";
  EXPECT_EQ(Read(second, 100, &got), VI_SUCCESS);
  EXPECT_EQ(got, "two\n");
  EXPECT_EQ(viClose(second), VI_SUCCESS);
}

TEST_F(PtyIo, ATimeOutReturnsTheBytesReceivedSoFar) {
  ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_TMO_VALUE, 100), VI_SUCCESS);
  for (ViUInt16 endIn : {VI_ASRL_END_NONE, VI_ASRL_END_TERMCHAR}) {
    ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_ASRL_END_IN, endIn), VI_SUCCESS);
    EXPECT_TRUE(pty_.Send("abc"));
    std::string got;
    EXPECT_EQ(Read(vi_, 10, &got), VI_ERROR_TMO) << endIn;
    EXPECT_EQ(got, "abc") << endIn;
  }
}

// The far end stops reading: the write fills the terminal and ends at its
// time-out, not at the next multiple of the device's own per-request limit.
TEST_F(PtyIo, AWriteToAPeerThatStopsReadingEndsAtItsTimeOut) {
  const std::string bulk(1 << 20, 'w');
  for (ViUInt32 timeoutMs : {1u, 50u, 750u}) {
    SCOPED_TRACE(timeoutMs);
    ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_TMO_VALUE, timeoutMs), VI_SUCCESS);
    ViUInt32 count = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Write(vi_, bulk, &count), VI_ERROR_TMO);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(count, bulk.size());
    EXPECT_GE(took, std::chrono::milliseconds(timeoutMs - 1)) << "time is counted in whole ms";
    EXPECT_LT(took, std::chrono::milliseconds(timeoutMs + 200))
        << "rounded up to the request limit";
    pty_.ReadMaster(bulk.size(), 0);
  }
}

TEST_F(PtyIo, LastBitModeMarksOnlyTheLastOfFiveThousandBytes) {
  ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_ASRL_END_OUT, VI_ASRL_END_LAST_BIT), VI_SUCCESS);
  std::string line;
  std::thread instrument([&] { line = pty_.ReadMaster(5000, 2000); });
  ViUInt32 count = 0;
  EXPECT_EQ(Write(vi_, std::string(5000, '\xFF'), &count), VI_SUCCESS);
  EXPECT_EQ(count, 5000u);
  instrument.join();
  EXPECT_EQ(line, std::string(4999, '\x7F') + '\xFF');
}

TEST_F(PtyIo, WritesFromTwoThreadsOnOnePortDoNotInterleave) {
  ViSession second = VI_NULL;
  ASSERT_EQ(Open(&second), VI_SUCCESS);
  std::string line;
  std::thread instrument([&] { line = pty_.ReadMaster(2 * kWrites * kBlock, 5000); });
  auto writer = [](ViSession vi, char fill) {
    for (int i = 0; i < kWrites; ++i) {
      ViUInt32 count = 0;
      EXPECT_EQ(Write(vi, std::string(kBlock, fill), &count), VI_SUCCESS);
      EXPECT_EQ(count, kBlock);
    }
  };
  std::thread a(writer, vi_, 'A');
  std::thread b(writer, second, 'B');
  a.join();
  b.join();
  instrument.join();
  ASSERT_EQ(line.size(), 2 * kWrites * kBlock);
  for (std::size_t at = 0; at < line.size(); at += kBlock) {
    EXPECT_EQ(line.substr(at, kBlock), std::string(kBlock, line[at])) << "block at " << at;
  }
  EXPECT_EQ(viClose(second), VI_SUCCESS);
}

TEST_F(PtyIo, AReadAndAWriteOfOnePortRunAtOnce) {
  ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_TMO_VALUE, 5000), VI_SUCCESS);
  std::string reply;
  ViStatus replied = VI_ERROR_SYSTEM_ERROR;
  std::thread reader([&] { replied = Read(vi_, 100, &reply); });
  testenv::Pause(std::chrono::milliseconds(20));
  ViUInt32 count = 0;
  EXPECT_EQ(Write(vi_, "ping\n", &count), VI_SUCCESS) << "the waiting read does not hold it";
  EXPECT_EQ(pty_.ReadMaster(5, 2000), "ping\n");
  EXPECT_TRUE(pty_.Send("pong\n"));
  reader.join();
  EXPECT_EQ(replied, VI_SUCCESS);
  EXPECT_EQ(reply, "pong\n");
}

}  // namespace
