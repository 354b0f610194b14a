// Device-object behaviour that a pty cannot show (no modem lines, no line
// errors, a transmit queue that empties at once), over a simulated device.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "sim_peer.h"
#include "w32.h"

using namespace w32;

namespace {

// Checks device behaviour that needs control over the line: a slow transmitter, modem line changes
// and damaged bytes. The fixture creates a simulated device, opens it by name through the ordinary
// CreateFileA, and sets time-outs that let reads return at once. Each test then acts on the peer
// and watches the effect through the device handle.
class SimulatedDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    peer = w32sim::CreateDevice("COMMTEST");
    ASSERT_NE(peer, nullptr);
    device = CreateFileA("\\\\.\\COMMTEST", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
    COMMTIMEOUTS t{MAXDWORD, 0, 0, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(device, &t));
  }
  void TearDown() override {
    if (device != INVALID_HANDLE_VALUE) CloseHandle(device);
  }

  std::unique_ptr<w32sim::Peer> peer;
  HANDLE device = INVALID_HANDLE_VALUE;
};

TEST_F(SimulatedDevice, CloseHandleFromAnotherThreadEndsAFlush) {
  // Ten bytes take about ten seconds to leave, so the close after 50 ms falls well within the
  // flush.
  peer->SetTransmitRate(0.001);  // one byte a second
  DWORD n = 0;
  OVERLAPPED ov{};
  ASSERT_TRUE(WriteFile(device, "0123456789", 10, &n, &ov));
  std::thread closer([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    CloseHandle(device);
  });
  EXPECT_FALSE(FlushFileBuffers(device));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  closer.join();
  // Already closed by the other thread; TearDown must not close it again.
  device = INVALID_HANDLE_VALUE;
}

TEST_F(SimulatedDevice, ModemLineChangeEndsAWait) {
  ASSERT_TRUE(SetCommMask(device, EV_CTS | EV_RXCHAR));
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  OVERLAPPED ov{};
  ov.hEvent = event;
  DWORD events = 0;
  EXPECT_FALSE(WaitCommEvent(device, &events, &ov));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  DWORD before = 0;
  ASSERT_TRUE(GetCommModemStatus(device, &before));
  // Sets the opposite of the present state, as only a change raises EV_CTS.
  peer->SetLine(w32sim::Line::Cts, !(before & MS_CTS_ON));
  ASSERT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
  DWORD n = 0;
  ASSERT_TRUE(GetOverlappedResult(device, &ov, &n, FALSE));
  EXPECT_EQ(events, EV_CTS);
  CloseHandle(event);
}

TEST_F(SimulatedDevice, DamagedBytesAreReplacedAndTheirErrorsGathered) {
  DCB dcb{};
  ASSERT_TRUE(GetCommState(device, &dcb));
  dcb.fErrorChar = 1;
  dcb.ErrorChar = '?';
  ASSERT_TRUE(SetCommState(device, &dcb));
  peer->Send("a");
  peer->SendDamaged("b", CE_RXPARITY);
  peer->SendDamaged("c", CE_FRAME);
  peer->Send("d");
  std::string got;
  // The four bytes may come in several reads, and the loop is limited so that a lost one fails the
  // test.
  for (int i = 0; i < 100 && got.size() < 4; ++i) {
    WaitForCommActivity(device, COMM_ACTIVITY_INPUT, 50);
    char buffer[8];
    DWORD n = 0;
    OVERLAPPED ov{};
    ASSERT_TRUE(ReadFile(device, buffer, sizeof buffer, &n, &ov));
    got.append(buffer, n);
  }
  EXPECT_EQ(got, "a??d");
  DWORD errors = 0;
  ASSERT_TRUE(ClearCommError(device, &errors, nullptr));
  EXPECT_EQ(errors, CE_RXPARITY | CE_FRAME);
  // The first call also cleared the gathered errors, so the second finds none.
  ASSERT_TRUE(ClearCommError(device, &errors, nullptr));
  EXPECT_EQ(errors, 0u);
}

}  // namespace
