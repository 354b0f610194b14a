// The low-latency request a port makes when it opens: made on a driver that
// knows it, with the driver's other serial settings kept; left out without a
// trace where the driver does not know it or refuses it, and the port opens
// either way.
#include <gtest/gtest.h>

#include <cerrno>

#include "posix/low_latency.h"
#include "pty_pair.h"

namespace {

using w32::posix::ReplaceSerialInfoRequests;
using w32::posix::RequestLowLatency;
using w32::posix::SerialInfoRequests;

// A driver the test stands in for: what it answers, and what it was told.
struct FakeDriver {
  int getError = 0;  // errno of TIOCGSERIAL, 0: it answers
  int setError = 0;  // errno of TIOCSSERIAL
  int flags = 0;     // the driver's serial flags
  int sets = 0;
  serial_struct lastSet{};
};

FakeDriver driver;

int FakeGet(int, serial_struct* info) {
  if (driver.getError != 0) return errno = driver.getError, -1;
  *info = serial_struct{};
  info->flags = driver.flags;
  info->baud_base = 115200;
  return 0;
}

int FakeSet(int, const serial_struct* info) {
  ++driver.sets;
  driver.lastSet = *info;
  if (driver.setError != 0) return errno = driver.setError, -1;
  driver.flags = info->flags;
  return 0;
}

constexpr SerialInfoRequests kFakeRequests{FakeGet, FakeSet};

struct Case {
  const char* name;
  FakeDriver driver;
  bool inEffect;
  int sets;
};

const Case kCases[] = {
    {"a USB adapter's driver", {0, 0, ASYNC_SKIP_TEST}, true, 1},
    {"a driver already in low latency", {0, 0, ASYNC_LOW_LATENCY}, true, 0},
    {"a driver without serial information (a pty)", {ENOTTY, 0, 0}, false, 0},
    {"a driver that rejects the flag", {0, EINVAL, 0}, false, 1},
    {"a driver that refuses for want of rights", {0, EPERM, 0}, false, 1},
};

class LowLatency : public testing::Test {
 protected:
  void SetUp() override { ReplaceSerialInfoRequests(&kFakeRequests); }
  void TearDown() override { ReplaceSerialInfoRequests(nullptr); }

  void ExpectTold(const Case& c) {
    EXPECT_EQ(driver.sets, c.sets);
    if (c.sets > 0) {
      EXPECT_EQ(driver.lastSet.flags, c.driver.flags | ASYNC_LOW_LATENCY);
      EXPECT_EQ(driver.lastSet.baud_base, 115200);
    }
  }
};

TEST_F(LowLatency, IsAskedForWhereTheDriverKnowsItAndLeftOutQuietlyWhereItDoesNot) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    driver = c.driver;
    errno = 0;
    EXPECT_EQ(RequestLowLatency(3), c.inEffect);
    EXPECT_EQ(errno, 0);
    ExpectTold(c);
  }
}

TEST_F(LowLatency, IsAskedForWhenAPortOpensWhicheverWayTheDriverAnswers) {
  ptytest::PtyPair pty;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    driver = c.driver;
    const w32::HANDLE device = pty.Open();
    ASSERT_NE(device, w32::INVALID_HANDLE_VALUE);
    ExpectTold(c);
    w32::CloseHandle(device);
  }
}

TEST(LowLatencyOnAPty, IsNotInEffectAndLeavesNoError) {
  ptytest::PtyPair pty;
  errno = 0;
  EXPECT_FALSE(RequestLowLatency(pty.SlaveFd()));
  EXPECT_EQ(errno, 0);
}

}  // namespace
