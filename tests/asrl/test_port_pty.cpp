// The device object on a real terminal: a pty whose master end the test
// drives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "posix/low_latency.h"
#include "test_port_fixture.h"

namespace {

class PtyPort : public PortTest {
 protected:
  void SetUp() override {
    char name[256] = {};
    ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    path_ = name;
  }
  void TearDown() override {
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }

  // What the master end receives within a few seconds, up to `count` bytes.
  std::string MasterRead(std::size_t count) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buffer[256];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

  // The device reads return at once; keep reading until `count` bytes came.
  std::string PortRead(std::size_t count) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
      char buffer[64];
      ViUInt32 read = 0;
      EXPECT_EQ(port().Read(buffer, sizeof buffer, &read, 0), VI_SUCCESS);
      got.append(buffer, read);
      if (read == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return got;
  }

  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

// Whether the driver passes received bytes on at once is what the port's
// driver said at open: a driver that takes the request (a USB adapter's, as
// the test stands in for one) and one that does not know it (the pty's).
TEST_F(PtyPort, ReportsWhetherItsDriverHoldsReceivedBytes) {
  static int driverFlags = 0;
  static constexpr w32::posix::SerialInfoRequests kAdapterDriver{
      [](int, serial_struct* info) {
        *info = serial_struct{};
        info->flags = driverFlags;
        return 0;
      },
      [](int, const serial_struct* info) {
        driverFlags = info->flags;
        return 0;
      }};
  for (const bool adapter : {true, false}) {
    SCOPED_TRACE(adapter ? "an adapter's driver" : "the pty's own driver");
    driverFlags = 0;
    if (adapter) w32::posix::ReplaceSerialInfoRequests(&kAdapterDriver);
    ASSERT_EQ(OpenWith(5, path_.c_str(), 9600, VI_ASRL_PAR_NONE, 8, VI_ASRL_STOP_ONE, 0, 0),
              VI_SUCCESS);
    ViUInt16 inEffect = 99;
    EXPECT_EQ(port().GetLowLatency(&inEffect), VI_SUCCESS);
    EXPECT_EQ(inEffect, adapter ? VI_TRUE : VI_FALSE);
    EXPECT_EQ(port().Close(), VI_SUCCESS);
    w32::posix::ReplaceSerialInfoRequests(nullptr);
    EXPECT_EQ(driverFlags, 0) << "left as it was found";
  }
}

TEST_F(PtyPort, OpensWritesReadsAndClosesARealTerminal) {
  ASSERT_EQ(OpenWith(5, path_.c_str(), 115200, VI_ASRL_PAR_NONE, 8, VI_ASRL_STOP_ONE, 0, 0),
            VI_SUCCESS);
  EXPECT_EQ(entry().Identity().InterfaceKind(), kInterfaceRs232);

  ViUInt32 written = 0;
  EXPECT_EQ(port().Write("*IDN?\n", 6, &written, 2000), VI_SUCCESS);
  EXPECT_EQ(written, 6u);
  EXPECT_EQ(port().FlushOutput(), VI_SUCCESS);
  EXPECT_EQ(MasterRead(6), "*IDN?\n");

  const std::string reply = "Tessel,PTY,0,1.0\n\xff";
  ASSERT_EQ(write(master_, reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
  EXPECT_EQ(PortRead(reply.size()), reply);

  // Breaks go out, but a pty has no modem lines to read.
  EXPECT_EQ(entry().Line().SendBreak(port(), 10), VI_SUCCESS);
  ViUInt32 value = 0;
  EXPECT_EQ(LineState(kLineCts, &value), VI_ERROR_SYSTEM_ERROR);
  EXPECT_EQ(LineState(20, &value), VI_ERROR_SYSTEM_ERROR);

  // The terminal is held exclusively while open.
  w32::HANDLE second = nullptr;
  EXPECT_EQ(portPlatform->OpenDevice(5, path_.c_str(), &second, nullptr), VI_ERROR_RSRC_BUSY);
  EXPECT_EQ(port().Close(), VI_SUCCESS);
  ASSERT_EQ(portPlatform->OpenDevice(5, path_.c_str(), &second, nullptr), VI_SUCCESS);
  EXPECT_EQ(portPlatform->CloseDevice(second), VI_SUCCESS);
}

TEST_F(PtyPort, AClosedFarEndIsALostConnection) {
  ASSERT_EQ(OpenWith(5, path_.c_str(), 9600, VI_ASRL_PAR_NONE, 8, VI_ASRL_STOP_ONE, 0, 0),
            VI_SUCCESS);
  close(master_);
  master_ = -1;
  char buffer[8];
  ViUInt32 read = 0;
  EXPECT_EQ(port().Read(buffer, sizeof buffer, &read, 0), VI_ERROR_CONN_LOST);
  EXPECT_EQ(port().Close(), VI_SUCCESS);
}

}  // namespace
