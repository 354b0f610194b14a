// WaitForCommActivity beyond input and output: a wait for an interruption
// only, and waits that several threads hold on one device at once, over a
// terminal (whose descriptor the waiting threads poll themselves) and over a
// simulated device (which the service thread watches).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "pty_pair.h"
#include "sim_peer.h"
#include "system_test_api.h"
#include "w32.h"
#include "waiting.h"

using namespace w32;

namespace {

constexpr DWORD Bounded = 5000;  // ms; no wait in these tests is longer

// The far end of the device under test.
class FarEnd {
 public:
  virtual ~FarEnd() = default;
  virtual HANDLE Open() = 0;
  virtual void Send(const std::string& bytes) = 0;
  virtual void HangUp() = 0;
};

class PtyEnd final : public FarEnd {
 public:
  HANDLE Open() override { return pty_.Open(); }
  void Send(const std::string& bytes) override { pty_.Send(bytes); }
  void HangUp() override { pty_.CloseMaster(); }

 private:
  ptytest::PtyPair pty_;
};

class SimEnd final : public FarEnd {
 public:
  HANDLE Open() override {
    return CreateFileA("\\\\.\\ACTIVITYTEST", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  }
  void Send(const std::string& bytes) override { peer_->Send(bytes); }
  void HangUp() override { peer_->Unplug(); }

 private:
  // Made together with the object, so the device name exists before Open asks for it.
  std::unique_ptr<w32sim::Peer> peer_ = w32sim::CreateDevice("ACTIVITYTEST");
};

enum class Kind { Terminal, Simulated };

// Runs each test over both kinds of device. The far end is made before the device is opened and
// outlives the handle, which TearDown closes first.
class ActivityWait : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    if (GetParam() == Kind::Terminal)
      far = std::make_unique<PtyEnd>();
    else
      far = std::make_unique<SimEnd>();
    device = far->Open();
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
    // These values make a read return at once with what has already arrived, which ReadWhatIsThere
    // relies on.
    COMMTIMEOUTS t{MAXDWORD, 0, 0, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(device, &t));
  }
  void TearDown() override {
    // A test that closes the handle itself sets device to INVALID_HANDLE_VALUE, so it is not
    // closed twice.
    if (device != INVALID_HANDLE_VALUE) CloseHandle(device);
  }

  // Waits until `count` threads wait on the device.
  void AwaitWaiters(int count) {
    // A failed assertion leaves only this helper; the calling test goes on.
    ASSERT_TRUE(testenv::WaitUntil([&] { return w32test::ActivityWaiterCount(device) >= count; }));
  }

  // Runs `wait` on a thread of its own; `cause` runs once it has begun.
  template <class Wait, class Cause>
  auto WhileWaiting(Wait wait, Cause cause) {
    // Needs launch::async: a deferred wait would start only in get(), after the cause, and
    // AwaitWaiters would look for it in vain.
    auto result = std::async(std::launch::async, wait);
    AwaitWaiters(1);
    cause();
    return result.get();
  }

  // May return only part of what was sent, since input can arrive in pieces; callers that expect
  // several bytes read on until they have them.
  std::string ReadWhatIsThere() {
    char buffer[64];
    DWORD n = 0;
    OVERLAPPED ov{};
    EXPECT_TRUE(ReadFile(device, buffer, sizeof buffer, &n, &ov)) << GetLastError();
    return std::string(buffer, n);
  }

  std::unique_ptr<FarEnd> far;
  HANDLE device = INVALID_HANDLE_VALUE;
};

TEST_P(ActivityWait, AWaitForAnInterruptionOnlyIgnoresInputAndEndsOnInterruptCommWait) {
  // A timeout of 0 only looks: 0 means that nothing asked for has happened.
  EXPECT_EQ(WaitForCommActivity(device, COMM_ACTIVITY_INTERRUPTED, 0), 0u);
  // One unknown bit beside a valid one makes the whole call fail.
  EXPECT_EQ(WaitForCommActivity(device, COMM_ACTIVITY_INTERRUPTED | 0x8, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // Input neither ends the wait nor is lost to it.
  far->Send("abc");
  // Runs its full 60 ms with "abc" on its way. The input wait after it must still report those
  // bytes.
  EXPECT_EQ(WaitForCommActivity(device, COMM_ACTIVITY_INTERRUPTED, 60), 0u);
  EXPECT_EQ(WaitForCommActivity(device, COMM_ACTIVITY_INPUT, Bounded), COMM_ACTIVITY_INPUT);
  std::string got = ReadWhatIsThere();
  while (got.size() < 3 &&
         WaitForCommActivity(device, COMM_ACTIVITY_INPUT, Bounded) == COMM_ACTIVITY_INPUT)
    got += ReadWhatIsThere();
  EXPECT_EQ(got, "abc");

  EXPECT_EQ(
      WhileWaiting([&] { return WaitForCommActivity(device, COMM_ACTIVITY_INTERRUPTED, Bounded); },
                   [&] { ASSERT_TRUE(InterruptCommWait(device)); }),
      COMM_ACTIVITY_INTERRUPTED);
  // An interruption that comes first is kept for the next wait.
  ASSERT_TRUE(InterruptCommWait(device));
  // The interruption is already pending, so even an endless wait returns; were it lost, the test
  // would hang here.
  EXPECT_EQ(WaitForCommActivity(device, COMM_ACTIVITY_INTERRUPTED, INFINITE),
            COMM_ACTIVITY_INTERRUPTED);
}

// A wait that names the interruptions it has seen misses none made since,
// even when another wait took the pending one first, and takes none away.
TEST_P(ActivityWait, AWaitSinceACountSeesEveryLaterInterruption) {
  DWORD seen = 0;
  ASSERT_TRUE(GetCommInterruptCount(device, &seen));
  // Nothing has been counted since `seen` was read, so this look finds nothing.
  EXPECT_EQ(WaitForCommActivitySince(device, COMM_ACTIVITY_INTERRUPTED, 0, seen), 0u);
  ASSERT_TRUE(InterruptCommWait(device));
  // This wait takes the pending interruption. The next one still ends, because the count has moved
  // past `seen`.
  EXPECT_EQ(WaitForCommActivity(device, COMM_ACTIVITY_INTERRUPTED, 0), COMM_ACTIVITY_INTERRUPTED);
  EXPECT_EQ(WaitForCommActivitySince(device, COMM_ACTIVITY_INTERRUPTED, INFINITE, seen),
            COMM_ACTIVITY_INTERRUPTED);

  ASSERT_TRUE(GetCommInterruptCount(device, &seen));
  ASSERT_TRUE(InterruptCommWait(device));
  // The other way round: the wait by count goes first and leaves the interruption pending for the
  // plain wait that follows.
  EXPECT_EQ(WaitForCommActivitySince(device, COMM_ACTIVITY_INTERRUPTED, INFINITE, seen),
            COMM_ACTIVITY_INTERRUPTED);
  EXPECT_EQ(WaitForCommActivity(device, COMM_ACTIVITY_INTERRUPTED, 0), COMM_ACTIVITY_INTERRUPTED);

  // Read again so that the earlier interruptions do not end the wait at once; it has to be in
  // progress when the new one comes.
  ASSERT_TRUE(GetCommInterruptCount(device, &seen));
  EXPECT_EQ(WhileWaiting(
                [&] {
                  return WaitForCommActivitySince(device, COMM_ACTIVITY_INTERRUPTED, Bounded, seen);
                },
                [&] { ASSERT_TRUE(InterruptCommWait(device)); }),
            COMM_ACTIVITY_INTERRUPTED);
  EXPECT_FALSE(GetCommInterruptCount(device, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_P(ActivityWait, AWaitForAnInterruptionOnlyEndsWhenTheConnectionGoes) {
  auto [result, error] = WhileWaiting(
      [&] {
        DWORD r = WaitForCommActivity(device, COMM_ACTIVITY_INTERRUPTED, Bounded);
        // Read on the waiting thread, because the last error is kept per thread.
        return std::pair{r, GetLastError()};
      },
      [&] { far->HangUp(); });
  EXPECT_EQ(result, WAIT_FAILED);
  EXPECT_EQ(error, ERROR_ACCESS_DENIED);
}

TEST_P(ActivityWait, ClosingTheHandleEndsEveryWaitInProgress) {
  auto wait = [&](DWORD what) {
    return std::async(std::launch::async, [this, what] {
      DWORD result = WaitForCommActivity(device, what, Bounded);
      return std::pair{result, GetLastError()};
    });
  };
  auto input = wait(COMM_ACTIVITY_INPUT);
  auto interruption = wait(COMM_ACTIVITY_INTERRUPTED);
  // Both waits must have begun, so that the close meets them in progress.
  AwaitWaiters(2);
  ASSERT_TRUE(CloseHandle(device));
  // Keeps TearDown from closing the handle again.
  device = INVALID_HANDLE_VALUE;
  for (auto* ended : {&input, &interruption}) {
    auto [result, error] = ended->get();
    EXPECT_EQ(result, WAIT_FAILED);
    // A wait that began after the close finds the handle gone.
    EXPECT_TRUE(error == ERROR_OPERATION_ABORTED || error == ERROR_INVALID_HANDLE) << error;
  }
}

TEST_P(ActivityWait, InputEndsTheInputWaitsAndAnInterruptionTheOthers) {
  auto wait = [&](DWORD what) {
    return std::async(std::launch::async,
                      [this, what] { return WaitForCommActivity(device, what, Bounded); });
  };
  auto first = wait(COMM_ACTIVITY_INPUT);
  auto second = wait(COMM_ACTIVITY_INPUT);
  auto interruption = wait(COMM_ACTIVITY_INTERRUPTED);
  // All three must be waiting before the byte goes out, or a late input wait would merely find it
  // there instead of being woken by it.
  AwaitWaiters(3);
  far->Send("x");
  // One byte ends both input waits, since a wait only reports input and does not read it. The read
  // at the end finds it still there, once.
  EXPECT_EQ(first.get(), COMM_ACTIVITY_INPUT);
  EXPECT_EQ(second.get(), COMM_ACTIVITY_INPUT);
  // Comes after both input waits are over, so only the third wait is left to end by it.
  ASSERT_TRUE(InterruptCommWait(device));
  EXPECT_EQ(interruption.get(), COMM_ACTIVITY_INTERRUPTED);
  EXPECT_EQ(ReadWhatIsThere(), "x");
}

TEST_P(ActivityWait, InputTakenDuringAWaitRaisesItsEvents) {
  DCB dcb{};
  ASSERT_TRUE(GetCommState(device, &dcb));
  // Makes a newline in the input raise EV_RXFLAG beside EV_RXCHAR.
  dcb.EvtChar = '\n';
  ASSERT_TRUE(SetCommState(device, &dcb));
  // Set before the input is sent, so that its events are recorded. EV_TXEMPTY is asked for as
  // well, but the test writes nothing to the device, so it must not show up below.
  ASSERT_TRUE(SetCommMask(device, EV_RXCHAR | EV_RXFLAG | EV_TXEMPTY));
  EXPECT_EQ(WhileWaiting([&] { return WaitForCommActivity(device, COMM_ACTIVITY_INPUT, Bounded); },
                         [&] { far->Send("ok\n"); }),
            COMM_ACTIVITY_INPUT);
  std::string got = ReadWhatIsThere();
  while (got.size() < 3 &&
         WaitForCommActivity(device, COMM_ACTIVITY_INPUT, Bounded) == COMM_ACTIVITY_INPUT)
    got += ReadWhatIsThere();
  EXPECT_EQ(got, "ok\n");
  DWORD events = 0;
  OVERLAPPED ov{};
  // TRUE means that the events were already there; an overlapped call that had to wait would
  // return FALSE.
  EXPECT_TRUE(WaitCommEvent(device, &events, &ov)) << GetLastError();
  EXPECT_EQ(events, EV_RXCHAR | EV_RXFLAG);
}

INSTANTIATE_TEST_SUITE_P(Devices, ActivityWait, ::testing::Values(Kind::Terminal, Kind::Simulated),
                         [](const auto& info) {
                           // Names the two runs in the test output, in place of the index used by
                           // default.
                           return info.param == Kind::Terminal ? "Terminal" : "Simulated";
                         });

}  // namespace
