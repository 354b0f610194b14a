// The low-latency request a port makes when it opens: made on a driver that
// knows it, with the driver's other serial settings kept; left out without a
// trace where the driver does not know it or refuses it, and the port opens
// either way.
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>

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

  static w32::HANDLE OpenShared(const ptytest::PtyPair& pty) {
    return w32::CreateFileA(pty.DeviceName().c_str(), w32::GENERIC_READ | w32::GENERIC_WRITE,
                            w32::FILE_SHARE_READ | w32::FILE_SHARE_WRITE, nullptr,
                            w32::OPEN_EXISTING, w32::FILE_FLAG_OVERLAPPED, nullptr);
  }
};

// What the port's control request says of the driver.
std::optional<w32::DWORD> ReportedLowLatency(w32::HANDLE device) {
  w32::DWORD inEffect = 99, returned = 0;
  if (!w32::DeviceIoControl(device, w32::IOCTL_TERMINAL_GET_LOW_LATENCY, nullptr, 0, &inEffect,
                            sizeof inEffect, &returned, nullptr) ||
      returned != sizeof inEffect)
    return std::nullopt;
  return inEffect;
}

TEST_F(LowLatency, IsAskedForWhereTheDriverKnowsItAndLeftOutQuietlyWhereItDoesNot) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    driver = c.driver;
    errno = 0;
    const w32::posix::LowLatency result = RequestLowLatency(3);
    EXPECT_EQ(result.inEffect, c.inEffect);
    EXPECT_EQ(result.turnedOn, c.inEffect && c.sets == 1);
    EXPECT_EQ(errno, 0);
    ExpectTold(c);
  }
}

// The request is made at open, the port reports what came of it, and the
// driver is left as it was found when the port closes.
TEST_F(LowLatency, IsAskedForWhenAPortOpensAndUndoneWhenItCloses) {
  ptytest::PtyPair pty;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    driver = c.driver;
    const w32::HANDLE device = pty.Open();
    ASSERT_NE(device, w32::INVALID_HANDLE_VALUE);
    ExpectTold(c);
    EXPECT_EQ(ReportedLowLatency(device), std::optional<w32::DWORD>(c.inEffect ? 1 : 0));
    w32::CloseHandle(device);
    EXPECT_EQ(driver.flags, c.driver.flags) << "as it was before the open";
  }
}

TEST_F(LowLatency, StaysWhileAnotherOpenOfTheTerminalUsesIt) {
  ptytest::PtyPair pty;
  driver = {0, 0, 0};
  const w32::HANDLE first = OpenShared(pty);
  const w32::HANDLE second = OpenShared(pty);
  ASSERT_NE(first, w32::INVALID_HANDLE_VALUE);
  ASSERT_NE(second, w32::INVALID_HANDLE_VALUE);
  w32::CloseHandle(first);
  EXPECT_EQ(driver.flags, ASYNC_LOW_LATENCY) << "the second open still relies on it";
  w32::CloseHandle(second);
}

TEST(LowLatencyOnAPty, IsNotInEffectAndLeavesNoError) {
  ptytest::PtyPair pty;
  errno = 0;
  EXPECT_FALSE(RequestLowLatency(pty.SlaveFd()).inEffect);
  EXPECT_EQ(errno, 0);
  const w32::HANDLE device = pty.Open();
  ASSERT_NE(device, w32::INVALID_HANDLE_VALUE);
  EXPECT_EQ(ReportedLowLatency(device), std::optional<w32::DWORD>(0));
  w32::CloseHandle(device);
}

}  // namespace
