// The device object over a backend whose device fails: a failure the device
// reports while the object works for a call ends that call with it, instead
// of passing for a quiet device.
#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "posix/device.h"
#include "w32.h"

namespace {

using namespace w32;
using w32::posix::DeviceBackend;
using w32::posix::DeviceEvents;
using w32::posix::RxChar;

constexpr DWORD Bound = 5000;  // ms; no test waits longer for anything

// A device whose queue counts and modem lines fail while the test wants them
// to, whose driver counts the line changes the test makes up, and which holds
// the received characters the test gives it (behind a descriptor, when the
// test gives one) before the device runs, or that arrive while it does.
class FailingBackend final : public DeviceBackend {
 public:
  explicit FailingBackend(DeviceEvents& events) : events_(events) {}

  int descriptor = -1;
  std::deque<RxChar> held;

  std::atomic<DWORD> countError{ERROR_SUCCESS};
  std::atomic<DWORD> modemError{ERROR_SUCCESS};
  // Reads that find nothing before the device hangs up; -1: it never does.
  std::atomic<int> quietReads{-1};
  std::atomic<DWORD> lineChanges{0};  // EV_ bits, taken by the next look
  std::atomic<DWORD> lines{0};        // MS_ bits
  std::atomic<int> watchRequests{0};
  void Wake() { events_.Wake(); }
  void Arrive(RxChar c) {
    {
      std::lock_guard lock(arrivalsLock_);
      arrivals_.push_back(c);
    }
    Wake();
  }

  int PollDescriptor() const override { return descriptor; }
  DWORD Read(RxChar* chars, std::size_t capacity, std::size_t& count) override {
    {
      std::lock_guard lock(arrivalsLock_);
      held.insert(held.end(), arrivals_.begin(), arrivals_.end());
      arrivals_.clear();
    }
    count = std::min(capacity, held.size());
    std::copy_n(held.begin(), count, chars);
    held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(count));
    if (count > 0) return ERROR_SUCCESS;
    if (quietReads < 0) return ERROR_SUCCESS;
    if (quietReads == 0) return ERROR_ACCESS_DENIED;
    --quietReads;
    return ERROR_SUCCESS;
  }
  DWORD Write(const BYTE*, std::size_t size, std::size_t& written) override {
    written = size;
    return ERROR_SUCCESS;
  }
  DWORD QueueCounts(DWORD& received, DWORD& unsent) override {
    received = static_cast<DWORD>(held.size());
    unsent = 0;
    return countError;
  }
  DWORD Apply(const DCB&) override { return ERROR_SUCCESS; }
  DWORD ReadBack(DCB&) override { return ERROR_SUCCESS; }
  DWORD ModemStatus(DWORD& status) override {
    status = lines;
    return modemError;
  }
  DWORD ModemSampleIntervalMs() const override { return 0; }
  void WatchModemLines() override { ++watchRequests; }
  DWORD TakeLineChanges(DWORD& events) override {
    events = lineChanges.exchange(0);
    return ERROR_SUCCESS;
  }
  DWORD Escape(DWORD) override { return ERROR_SUCCESS; }
  DWORD Purge(bool, bool) override { return ERROR_SUCCESS; }
  DWORD DrainTime(DWORD& ms) override {
    ms = 0;
    return ERROR_SUCCESS;
  }
  DWORD TakeErrors(DWORD& errors) override {
    errors = 0;
    return ERROR_SUCCESS;
  }
  DWORD Control(DWORD, const void*, DWORD, void*, DWORD, DWORD& returned) override {
    returned = 0;
    return ERROR_INVALID_FUNCTION;
  }

 private:
  DeviceEvents& events_;
  std::mutex arrivalsLock_;  // guards arrivals_
  std::deque<RxChar> arrivals_;
};

class FailingDevice : public testing::Test {
 protected:
  void SetUp() override {
    std::shared_ptr<posix::Device> device;
    ASSERT_EQ(posix::Device::Open(
                  [this](DeviceEvents& events, std::unique_ptr<DeviceBackend>& made) {
                    auto failing = std::make_unique<FailingBackend>(events);
                    backend = failing.get();
                    made = std::move(failing);
                    return ERROR_SUCCESS;
                  },
                  device),
              ERROR_SUCCESS);
    port = posix::InsertHandle(std::move(device));
  }
  void TearDown() override {
    CloseHandle(port);
    CloseHandle(event);
  }

  FailingBackend* backend = nullptr;  // owned by the device object
  HANDLE port = INVALID_HANDLE_VALUE;
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
};

TEST_F(FailingDevice, ClearCommErrorFailsWhenTheQueueCountsDo) {
  backend->countError = ERROR_GEN_FAILURE;
  DWORD errors = 0;
  COMSTAT stat{};
  EXPECT_FALSE(ClearCommError(port, &errors, &stat));
  EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
  EXPECT_TRUE(ClearCommError(port, &errors, nullptr)) << "no counts asked for";
  backend->countError = ERROR_SUCCESS;
  EXPECT_TRUE(ClearCommError(port, &errors, &stat));
}

TEST_F(FailingDevice, ModemLineFailureEndsTheWaitForThem) {
  ASSERT_TRUE(SetCommMask(port, EV_CTS | EV_DSR));
  DWORD events = 99;
  OVERLAPPED overlapped{0, 0, 0, 0, event};
  ASSERT_FALSE(WaitCommEvent(port, &events, &overlapped));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  backend->modemError = ERROR_GEN_FAILURE;
  backend->Wake();
  ASSERT_EQ(WaitForSingleObject(event, Bound), WAIT_OBJECT_0);
  DWORD count = 0;
  EXPECT_FALSE(GetOverlappedResult(port, &overlapped, &count, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
  EXPECT_EQ(events, 0u);

  // A wait started while the lines cannot be read ends at once.
  overlapped = {0, 0, 0, 0, event};
  EXPECT_FALSE(WaitCommEvent(port, &events, &overlapped));
  EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
}

TEST_F(FailingDevice, DeviceWithoutModemLinesKeepsTheWaitGoing) {
  backend->modemError = ERROR_NOT_SUPPORTED;
  ASSERT_TRUE(SetCommMask(port, EV_CTS));
  DWORD events = 0;
  OVERLAPPED overlapped{0, 0, 0, 0, event};
  ASSERT_FALSE(WaitCommEvent(port, &events, &overlapped));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  backend->Wake();
  EXPECT_EQ(WaitForSingleObject(event, 50), WAIT_TIMEOUT);
  ASSERT_TRUE(SetCommMask(port, 0));  // ends the wait with no events
  ASSERT_EQ(WaitForSingleObject(event, Bound), WAIT_OBJECT_0);
  DWORD count = 0;
  EXPECT_TRUE(GetOverlappedResult(port, &overlapped, &count, FALSE));
  EXPECT_EQ(events, 0u);
}

// A pulse too short for the levels to show it between two looks: the
// driver's counters still raise its event.  What was counted before the mask
// asked for the line raises nothing.
TEST_F(FailingDevice, CountedLineChangesRaiseTheirEventsThoughTheLevelIsBack) {
  OVERLAPPED overlapped{0, 0, 0, 0, event};
  DWORD events = 0;
  ASSERT_TRUE(SetCommMask(port, EV_RXCHAR));
  ASSERT_FALSE(WaitCommEvent(port, &events, &overlapped));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_EQ(backend->watchRequests, 0) << "no wait has asked for the lines yet";

  backend->lineChanges = EV_DSR;
  ASSERT_TRUE(SetCommMask(port, EV_CTS | EV_DSR | EV_RLSD));
  overlapped = {0, 0, 0, 0, event};
  ASSERT_FALSE(WaitCommEvent(port, &events, &overlapped));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_EQ(backend->watchRequests, 1) << "a wait for the lines asks for the notifications";
  backend->lineChanges = EV_CTS | EV_RING;  // the ring is not asked for
  backend->Wake();
  ASSERT_EQ(WaitForSingleObject(event, Bound), WAIT_OBJECT_0);
  DWORD count = 0;
  EXPECT_TRUE(GetOverlappedResult(port, &overlapped, &count, FALSE));
  EXPECT_EQ(events, EV_CTS);
}

// A change the counts saw before the levels did (it fell between reading
// the one and the other) is one event, not a second one a look later.
TEST_F(FailingDevice, AChangeCountedBeforeItsLevelWasSeenIsOneEvent) {
  ASSERT_TRUE(SetCommMask(port, EV_CTS));
  OVERLAPPED overlapped{0, 0, 0, 0, event};
  DWORD events = 0;
  ASSERT_FALSE(WaitCommEvent(port, &events, &overlapped));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  backend->lineChanges = EV_CTS;  // the level read just before was still low
  backend->Wake();
  ASSERT_EQ(WaitForSingleObject(event, Bound), WAIT_OBJECT_0);
  DWORD count = 0;
  EXPECT_TRUE(GetOverlappedResult(port, &overlapped, &count, FALSE));
  EXPECT_EQ(events, EV_CTS);

  backend->lines = MS_CTS_ON;  // what the next look sees of the same change
  ResetEvent(event);
  overlapped = {0, 0, 0, 0, event};
  EXPECT_FALSE(WaitCommEvent(port, &events, &overlapped)) << "the change was reported already";
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  ASSERT_TRUE(SetCommMask(port, 0));  // ends the wait with no events
  ASSERT_EQ(WaitForSingleObject(event, Bound), WAIT_OBJECT_0);
  EXPECT_TRUE(GetOverlappedResult(port, &overlapped, &count, FALSE));
  EXPECT_EQ(events, 0u);
}

// Another session of the port enables or disables an event of its own
// between one wait and the next: an event already raised stays for the next
// wait as long as the new mask asks for it.  The mask change still ends the
// wait in progress with no events.
TEST_F(FailingDevice, AnEventRaisedBetweenWaitsOutlivesAMaskChangeThatKeepsIt) {
  struct Case {
    const char* name;
    DWORD mask;      // the second change
    DWORD reported;  // by the next wait; 0: it waits on
  };
  const Case cases[] = {
      {"another event disabled", EV_RXCHAR, EV_RXCHAR},
      {"other events enabled", EV_RXCHAR | EV_CTS | EV_BREAK, EV_RXCHAR},
      {"the event itself disabled", EV_CTS, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(SetCommMask(port, EV_RXCHAR));
    DWORD events = 99;
    OVERLAPPED overlapped{0, 0, 0, 0, event};
    ASSERT_FALSE(WaitCommEvent(port, &events, &overlapped));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    ASSERT_TRUE(SetCommMask(port, EV_RXCHAR | EV_CTS));
    DWORD count = 0;
    ASSERT_TRUE(GetOverlappedResult(port, &overlapped, &count, TRUE));
    EXPECT_EQ(events, 0u) << "a mask change ends the wait with no events";

    // The byte is received, and its event raised, while no wait is pending.
    backend->Arrive({'a', 0});
    COMSTAT stat{};
    ASSERT_TRUE(ClearCommError(port, nullptr, &stat));
    ASSERT_EQ(stat.cbInQue, 1u);
    ASSERT_TRUE(SetCommMask(port, c.mask));

    events = 99;
    overlapped = {0, 0, 0, 0, event};
    const BOOL reported = WaitCommEvent(port, &events, &overlapped);
    if (c.reported != 0) {
      EXPECT_TRUE(reported) << GetLastError();
      EXPECT_EQ(events, c.reported);
    } else {
      EXPECT_FALSE(reported);
      EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
      ASSERT_TRUE(SetCommMask(port, 0));
      ASSERT_TRUE(GetOverlappedResult(port, &overlapped, &count, TRUE));
      EXPECT_EQ(events, 0u);
    }
    ASSERT_TRUE(PurgeComm(port, PURGE_RXCLEAR));
  }
}

// However many looks find nothing before the one that finds the hang-up,
// the read that made that look reports the hang-up, not 0 bytes.
TEST_F(FailingDevice, AHangUpFoundByTheReadItselfFailsIt) {
  COMMTIMEOUTS bounded{0, 0, Bound, 0, 0};
  ASSERT_TRUE(SetCommTimeouts(port, &bounded));
  backend->quietReads = 1;  // the read's own look at the input finds nothing
  char buffer[4];
  DWORD done = 99;
  EXPECT_FALSE(ReadFile(port, buffer, sizeof buffer, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(done, 0u);
  EXPECT_FALSE(ReadFile(port, buffer, sizeof buffer, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

// A read that finds the queue empty takes the input straight from the
// device: a damaged byte among it is still delivered as the error character
// and reported by the next look at the errors.
TEST_F(FailingDevice, ALineErrorInInputReadStraightFromTheDeviceIsReported) {
  const int readable = eventfd(1, EFD_CLOEXEC);
  ASSERT_GE(readable, 0);
  backend->descriptor = readable;
  backend->held = {{'a', 0}, {'b', CE_FRAME}, {'c', 0}};
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  ASSERT_TRUE(GetCommState(port, &dcb));
  dcb.fErrorChar = TRUE;
  dcb.ErrorChar = '?';
  ASSERT_TRUE(SetCommState(port, &dcb));
  COMMTIMEOUTS immediate{MAXDWORD, 0, 0, 0, 0};
  ASSERT_TRUE(SetCommTimeouts(port, &immediate));

  char buffer[8] = {};
  DWORD done = 0;
  ASSERT_TRUE(ReadFile(port, buffer, sizeof buffer, &done, nullptr));
  EXPECT_EQ(std::string(buffer, done), "a?c");
  DWORD errors = 0;
  COMSTAT stat{};
  ASSERT_TRUE(ClearCommError(port, &errors, &stat));
  EXPECT_EQ(errors & CE_FRAME, DWORD{CE_FRAME});
  EXPECT_EQ(stat.cbInQue, 0u);
  CloseHandle(port);
  port = INVALID_HANDLE_VALUE;
  close(readable);
}

}  // namespace
