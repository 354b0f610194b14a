// Serial events and asynchronous jobs of sessions on a simulated port: the
// monitor's delivery to every session, the enable counts and the device's
// event mask, the termination character's conflict rule, the monitor's life
// with the port, and the job tables of reads, writes and terminations.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "frame/plugin_state.h"
#include "frame/scoped_semaphore.h"
#include "port/comm_events.h"
#include "port/serial_port.h"
#include "system_test_api.h"
#include "test_attribute_fixture.h"
#include "waiting.h"

namespace {

using namespace std::chrono_literals;

struct Raised {
  CoreSessionRecord* session;
  ViEventType type;
  ViStatus status;
  ViUInt32 count;
  ViUInt32 jobId;
};

// The core's event services as the plug-in sees them: an occurrence is
// created for the types a session enabled, and every raise is recorded.
std::mutex raisedLock;
std::set<std::pair<CoreSessionRecord*, ViEventType>> enabled;
std::condition_variable raisedArrived;
std::vector<Raised> raised;
ViUInt16 completionEnabled = 1;

ViStatus Create(CoreSessionRecord* session, ViEventType type, CoreEventRecord** first,
                CoreEventRecord** second) {
  {
    std::lock_guard guard(raisedLock);
    if (type != VI_EVENT_IO_COMPLETION && !enabled.contains({session, type})) {
      return VI_ERROR_NENABLED;
    }
  }
  *first = new CoreEventRecord{};
  (*first)->eventType = type;
  if (second) *second = nullptr;
  return VI_SUCCESS;
}

ViStatus Raise(CoreSessionRecord* session, CoreEventRecord* first, CoreEventRecord* second) {
  {
    std::lock_guard guard(raisedLock);
    raised.push_back({session, first->eventType, first->status, first->doneCount, first->jobId});
  }
  delete first;
  delete second;
  raisedArrived.notify_all();
  return VI_SUCCESS;
}

ViStatus IsEnabled(CoreSessionRecord*, ViEventType, ViUInt16* enabled) {
  *enabled = completionEnabled;
  return VI_SUCCESS;
}

class SerialEvents : public SerialSessionTest {
 protected:
  SerialEvents() {
    core_.Override(kVcoreEventCreate, Create);
    core_.Override(kVcoreEventRaise, Raise);
    core_.Override(kVcoreEventIsEnabled, IsEnabled);
    raised.clear();
    enabled.clear();
    completionEnabled = 1;
  }

  static ViStatus Enable(CoreSessionRecord* vi, ViEventType type) {
    const ViStatus status = entry::viEnableEvent(vi, type, VI_QUEUE, VI_NULL);
    std::lock_guard guard(raisedLock);
    if (status >= VI_SUCCESS) enabled.insert({vi, type});
    return status;
  }
  static ViStatus Disable(CoreSessionRecord* vi, ViEventType type) {
    {
      std::lock_guard guard(raisedLock);
      enabled.erase({vi, type});
    }
    return entry::viDisableEvent(vi, type, VI_QUEUE);
  }
  // The first `n` occurrences raised, once there are that many.
  static std::vector<Raised> AwaitRaised(std::size_t n) {
    std::unique_lock guard(raisedLock);
    raisedArrived.wait_for(guard, 5s, [n] { return raised.size() >= n; });
    return raised;
  }
  w32::DWORD DeviceMask() {
    w32::DWORD mask = 0;
    EXPECT_TRUE(w32::GetCommMask(port().Device()->deviceHandle, &mask));
    return mask;
  }
  ViUInt16 Count(ViEventType type) {
    ViUInt16* count = nullptr;
    EXPECT_EQ(EventCountFor(port(), type, &count), VI_SUCCESS);
    return *count;
  }
};

TEST(CommEvents, NotificationsTranslateInReportOrder) {
  struct Case {
    w32::DWORD bits;
    std::vector<ViEventType> types;
  };
  const std::vector<Case> cases = {
      {w32::EV_RXCHAR | w32::EV_CTS, {VI_EVENT_ASRL_CTS, VI_EVENT_ASRL_CHAR}},
      {w32::EV_RXFLAG | w32::EV_BREAK | w32::EV_RING,
       {VI_EVENT_ASRL_BREAK, VI_EVENT_ASRL_RI, VI_EVENT_ASRL_TERMCHAR}},
      {w32::EV_RLSD | w32::EV_DSR, {VI_EVENT_ASRL_DSR, VI_EVENT_ASRL_DCD}},
      {w32::EV_TXEMPTY, {}},
      {0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    ViEventType types[kSerialEventCount];
    ViUInt32 count = 0;
    EXPECT_EQ(TranslateCommEvents(c.bits, types, &count),
              c.types.empty() ? VI_ERROR_INV_EVENT : VI_SUCCESS);
    EXPECT_EQ(std::vector<ViEventType>(types, types + count), c.types);
  }
  w32::DWORD bit = 7;
  EXPECT_EQ(CommMaskForEvent(VI_EVENT_IO_COMPLETION, &bit), VI_ERROR_INV_EVENT);
  EXPECT_EQ(bit, 0u);
}

TEST_F(SerialEvents, ACtsChangeGivesEverySessionOneEventInSessionOrder) {
  Open();
  OpenSecond();
  for (CoreSessionRecord* vi : {vi_, second_}) ASSERT_EQ(Enable(vi, VI_EVENT_ASRL_CTS), VI_SUCCESS);
  peer_->SetLine(w32sim::Line::Cts, true);
  const std::vector<Raised> got = AwaitRaised(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].session, vi_);
  EXPECT_EQ(got[1].session, second_);
  for (const Raised& r : got) EXPECT_EQ(r.type, VI_EVENT_ASRL_CTS);
}

TEST_F(SerialEvents, EachModemLineRaisesItsOwnEvent) {
  struct Case {
    w32sim::Line line;
    ViEventType type;
  };
  const std::vector<Case> cases = {{w32sim::Line::Cts, VI_EVENT_ASRL_CTS},
                                   {w32sim::Line::Dsr, VI_EVENT_ASRL_DSR},
                                   {w32sim::Line::Dcd, VI_EVENT_ASRL_DCD},
                                   {w32sim::Line::Ri, VI_EVENT_ASRL_RI}};
  Open();
  for (const Case& c : cases) ASSERT_EQ(Enable(vi_, c.type), VI_SUCCESS);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].type);
    peer_->SetLine(cases[i].line, true);
    const std::vector<Raised> got = AwaitRaised(i + 1);
    ASSERT_EQ(got.size(), i + 1);
    EXPECT_EQ(got[i].type, cases[i].type);
  }
}

TEST_F(SerialEvents, EnablesAreCountedPerPortAndSetTheDeviceMaskOnce) {
  Open();
  OpenSecond();
  EXPECT_EQ(Enable(vi_, VI_EVENT_IO_COMPLETION), VI_SUCCESS);
  EXPECT_EQ(port().Events().MonitorThread(), nullptr) << "no serial event, no monitor";
  EXPECT_EQ(DeviceMask(), 0u);

  for (CoreSessionRecord* vi : {vi_, second_})
    ASSERT_EQ(Enable(vi, VI_EVENT_ASRL_CHAR), VI_SUCCESS);
  EXPECT_EQ(Count(VI_EVENT_ASRL_CHAR), 2);
  EXPECT_EQ(DeviceMask(), w32::EV_RXCHAR);
  EXPECT_NE(port().Events().MonitorThread(), nullptr);
  EXPECT_EQ(Disable(vi_, VI_EVENT_ASRL_CHAR), VI_SUCCESS);
  EXPECT_EQ(DeviceMask(), w32::EV_RXCHAR) << "the other session still has it";
  EXPECT_EQ(Disable(second_, VI_EVENT_ASRL_CHAR), VI_SUCCESS);
  EXPECT_EQ(DeviceMask(), 0u);
  EXPECT_EQ(Disable(second_, VI_EVENT_ASRL_CHAR), VI_SUCCESS);
  EXPECT_EQ(Count(VI_EVENT_ASRL_CHAR), 0) << "a disable without an enable does not go below 0";

  // With nothing to watch the monitor blocks; an enable wakes it again.
  ASSERT_EQ(Enable(vi_, VI_EVENT_ASRL_CHAR), VI_SUCCESS);
  peer_->Send("x");
  const std::vector<Raised> got = AwaitRaised(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, VI_EVENT_ASRL_CHAR);
}

// The enable counts are this process's own: another thread, or a stopped
// process, holding the plug-in's shared semaphore delays no enable or
// disable.
TEST_F(SerialEvents, EnablesDoNotWaitForTheSharedSemaphore) {
  Open();
  std::mutex heldLock;
  std::condition_variable changed;
  bool held = false;
  bool done = false;
  std::thread holder([&] {
    ScopedSemaphore plugIn(plugInSemaphore);
    std::unique_lock guard(heldLock);
    held = plugIn.Held();
    changed.notify_all();
    changed.wait(guard, [&] { return done; });
  });
  {
    std::unique_lock guard(heldLock);
    changed.wait(guard, [&] { return held; });
  }
  EXPECT_EQ(Enable(vi_, VI_EVENT_ASRL_CHAR), VI_SUCCESS);
  EXPECT_EQ(Count(VI_EVENT_ASRL_CHAR), 1);
  EXPECT_EQ(Disable(vi_, VI_EVENT_ASRL_CHAR), VI_SUCCESS);
  EXPECT_EQ(Count(VI_EVENT_ASRL_CHAR), 0);
  {
    std::lock_guard guard(heldLock);
    done = true;
  }
  changed.notify_all();
  holder.join();
}

// Every change of the device's mask ends the monitor's wait; a byte received
// before the monitor waits again is still reported, however often another
// session of the port enables and disables an event of its own meanwhile.
TEST_F(SerialEvents, AByteIsReportedWhileAnotherSessionTogglesItsEvents) {
  Open();
  OpenSecond();
  ASSERT_EQ(Enable(vi_, VI_EVENT_ASRL_CHAR), VI_SUCCESS);
  std::atomic<bool> stop{false};
  std::thread toggler([&] {
    while (!stop) {
      Enable(second_, VI_EVENT_ASRL_CTS);
      Disable(second_, VI_EVENT_ASRL_CTS);
    }
  });
  std::size_t reported = 0;
  for (std::size_t round = 1; round <= 400 && reported >= round - 1; ++round) {
    peer_->Send("x");
    reported = AwaitRaised(round).size();
  }
  stop = true;
  toggler.join();
  EXPECT_GE(reported, 400u);
}

TEST_F(SerialEvents, OneTerminationCharacterServesThePort) {
  Open();
  OpenSecond();
  ASSERT_EQ(Enable(vi_, VI_EVENT_ASRL_TERMCHAR), VI_SUCCESS);
  ASSERT_EQ(entry::viSetAttribute(second_, VI_ATTR_TERMCHAR, '\r'), VI_SUCCESS);
  EXPECT_EQ(Enable(second_, VI_EVENT_ASRL_TERMCHAR), VI_ERROR_INV_SETUP);
  EXPECT_EQ(Count(VI_EVENT_ASRL_TERMCHAR), 1);
  ASSERT_EQ(entry::viSetAttribute(second_, VI_ATTR_TERMCHAR, '\n'), VI_SUCCESS);
  EXPECT_EQ(Enable(second_, VI_EVENT_ASRL_TERMCHAR), VI_SUCCESS);
  EXPECT_EQ(Count(VI_EVENT_ASRL_TERMCHAR), 2);

  // A later change of the line format keeps the watched character.
  ASSERT_EQ(Set(VI_ATTR_ASRL_BAUD, 19200), VI_SUCCESS);
  peer_->Send("ab\n");
  const std::vector<Raised> got = AwaitRaised(2);
  ASSERT_EQ(got.size(), 2u);
  for (const Raised& r : got) EXPECT_EQ(r.type, VI_EVENT_ASRL_TERMCHAR);
}

TEST_F(SerialEvents, ClosingThePortEndsItsMonitorAndAReopenStartsANewOne) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Open();
    ASSERT_EQ(Enable(vi_, VI_EVENT_ASRL_CTS), VI_SUCCESS);
    ASSERT_NE(port().Events().MonitorThread(), nullptr);
    raised.clear();
    peer_->SetLine(w32sim::Line::Cts, true);
    EXPECT_EQ(AwaitRaised(1).size(), 1u);
    ASSERT_EQ(entry::viClose(vi_), VI_SUCCESS) << "the close waited for the monitor to end";
    vi_ = nullptr;
    peer_.reset();
  }
}

// --- Asynchronous jobs -----------------------------------------------------

class AsyncJobs : public SerialEvents {
 protected:
  ViStatus ReadAsync(CoreSessionRecord* vi, ViByte* buffer, ViUInt32 count, ViJobId id) {
    return entry::viReadAsync(vi, buffer, count, &id);
  }
  ViStatus WriteAsync(CoreSessionRecord* vi, const std::string& bytes, ViJobId id) {
    return entry::viWriteAsync(vi, reinterpret_cast<const ViByte*>(bytes.data()),
                               static_cast<ViUInt32>(bytes.size()), &id);
  }
  // Once the session's job driver has looked at its job and sleeps in the
  // device's activity wait.
  bool DriverSleeps() {
    const w32::HANDLE device = port().Device()->deviceHandle;
    return testenv::WaitUntil([device] { return w32test::ActivityWaiterCount(device) == 1; });
  }
  static std::size_t RaisedCount() {
    std::lock_guard guard(raisedLock);
    return raised.size();
  }
};

TEST_F(AsyncJobs, AReadJobCompletesWhenItsEndArrives) {
  Open();
  ViByte buffer[10] = {};
  ASSERT_EQ(ReadAsync(vi_, buffer, sizeof buffer, 41), VI_SUCCESS);
  ASSERT_TRUE(DriverSleeps());
  EXPECT_EQ(RaisedCount(), 0u) << "nothing arrived: still pending";
  EXPECT_EQ(ReadAsync(vi_, buffer, sizeof buffer, 42), VI_ERROR_IN_PROGRESS);

  CoreSessionRecord* other = OpenSecond();
  ASSERT_EQ(entry::viSetAttribute(other, VI_ATTR_TMO_VALUE, 30), VI_SUCCESS);
  ViByte byte = 0;
  ViUInt32 count = 0;
  EXPECT_EQ(entry::viRead(other, &byte, 1, &count), VI_ERROR_TMO) << "the job holds the direction";

  peer_->Send("1\n");
  const std::vector<Raised> got = AwaitRaised(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, VI_EVENT_IO_COMPLETION);
  EXPECT_EQ(got[0].status, VI_SUCCESS);
  EXPECT_EQ(got[0].count, 2u);
  EXPECT_EQ(got[0].jobId, 41u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 2), "1\n");
  EXPECT_FALSE(port().Reading().Busy()) << "no job left";
}

// A pending read costs nothing while no data comes: its driver looks at the
// device, sleeps in the device's activity wait, and looks again when the
// data arrives.
TEST_F(AsyncJobs, APendingReadSleepsUntilItsDataArrives) {
  Open();
  ViByte buffer[4] = {};
  ASSERT_EQ(ReadAsync(vi_, buffer, sizeof buffer, 12), VI_SUCCESS);
  ASSERT_TRUE(DriverSleeps());
  const std::size_t looks = peer_->CallCount("ClearCommError");
  testenv::Pause(200ms);  // a driver that polled would look about 200 times
  EXPECT_LE(peer_->CallCount("ClearCommError") - looks, 1u) << "looked while nothing happened";
  EXPECT_EQ(RaisedCount(), 0u);

  peer_->Send("ok\n");
  const std::vector<Raised> got = AwaitRaised(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].status, VI_SUCCESS);
  EXPECT_EQ(got[0].jobId, 12u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got[0].count), "ok\n");
}

// The device's end wakes the sleeping driver as data would.
TEST_F(AsyncJobs, UnpluggingTheDeviceEndsAPendingReadWithTheFailure) {
  Open();
  ViByte buffer[4] = {};
  ASSERT_EQ(ReadAsync(vi_, buffer, sizeof buffer, 21), VI_SUCCESS);
  ASSERT_TRUE(DriverSleeps());
  peer_->Unplug();
  const std::vector<Raised> got = AwaitRaised(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].status, VI_ERROR_CONN_LOST);
  EXPECT_EQ(got[0].jobId, 21u);
  EXPECT_FALSE(port().Reading().Busy());
}

TEST_F(AsyncJobs, AWriteJobSendsTheTerminationCharacterAfterItsData) {
  Open();
  ASSERT_EQ(Set(VI_ATTR_ASRL_END_OUT, VI_ASRL_END_TERMCHAR), VI_SUCCESS);
  ASSERT_EQ(WriteAsync(vi_, "abc", 7), VI_SUCCESS);
  const std::vector<Raised> got = AwaitRaised(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].status, VI_SUCCESS);
  EXPECT_EQ(got[0].count, 3u) << "data bytes only";
  EXPECT_TRUE(peer_->WaitSent(4, 5s));
  EXPECT_EQ(peer_->TakeSentBytes(), "abc\n");
}

TEST_F(AsyncJobs, JobsThatCannotStartClaimNothing) {
  Open();
  ViByte buffer[4];
  ViJobId id = 6;
  EXPECT_EQ(entry::viReadAsync(vi_, nullptr, 4, &id), VI_ERROR_INV_PARAMETER);
  EXPECT_EQ(entry::viWriteAsync(vi_, nullptr, 4, &id), VI_ERROR_INV_PARAMETER);
  ASSERT_EQ(Set(VI_ATTR_ASRL_END_OUT, VI_ASRL_END_LAST_BIT), VI_SUCCESS);
  EXPECT_EQ(WriteAsync(vi_, "abc", 1), VI_ERROR_NIMPL_OPER);
  EXPECT_EQ(ReadAsync(vi_, buffer, 0, 2), VI_ERROR_NIMPL_OPER);
  completionEnabled = 0;
  EXPECT_EQ(ReadAsync(vi_, buffer, sizeof buffer, 3), VI_ERROR_QUEUE_ERROR);
  completionEnabled = 2;
  EXPECT_EQ(ReadAsync(vi_, buffer, sizeof buffer, 4), VI_ERROR_NIMPL_OPER);
  EXPECT_FALSE(port().Reading().Busy());
  EXPECT_FALSE(port().Writing().Busy());
  std::lock_guard guard(raisedLock);
  EXPECT_TRUE(raised.empty()) << "no job, so no completion";
}

TEST_F(AsyncJobs, TerminatingAReadJobCompletesItWithAnAbortBeforeReturning) {
  Open();
  ViByte buffer[8];
  ASSERT_EQ(ReadAsync(vi_, buffer, sizeof buffer, 9), VI_SUCCESS);
  EXPECT_EQ(entry::viTerminate(vi_, VI_NULL, 8), VI_ERROR_INV_JOB_ID);
  EXPECT_EQ(entry::viTerminate(vi_, VI_NULL, 9), VI_SUCCESS);
  {
    std::lock_guard guard(raisedLock);
    ASSERT_EQ(raised.size(), 1u) << "raised before viTerminate returned";
    EXPECT_EQ(raised[0].status, VI_ERROR_ABORT);
    EXPECT_EQ(raised[0].count, 0u);
  }
  EXPECT_EQ(ReadAsync(vi_, buffer, sizeof buffer, 10), VI_SUCCESS)
      << "the next job starts normally";
  peer_->Send("z\n");
  EXPECT_EQ(AwaitRaised(2).back().status, VI_SUCCESS);
}

// A session closed with its job pending gives the job's direction back, so
// the port's other sessions can read again.
TEST_F(AsyncJobs, ClosingASessionEndsItsJob) {
  Open();
  CoreSessionRecord* other = OpenSecond();
  ViByte buffer[8];
  ASSERT_EQ(ReadAsync(vi_, buffer, sizeof buffer, 5), VI_SUCCESS);
  ASSERT_EQ(entry::viClose(vi_), VI_SUCCESS);
  vi_ = nullptr;
  peer_->Send("ok\n");
  char reply[8] = {};
  ViUInt32 count = 0;
  EXPECT_EQ(entry::viRead(other, reinterpret_cast<ViByte*>(reply), sizeof reply, &count),
            VI_SUCCESS);
  EXPECT_EQ(std::string(reply, count), "ok\n");
}

}  // namespace
