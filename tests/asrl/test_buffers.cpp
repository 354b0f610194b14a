// viFlush and viSetBuf of a serial session: which mask bits reach the
// device, in which order, and what the queue sizes and the wait after every
// write become.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "test_attribute_fixture.h"
#include "w32.h"

namespace {

using namespace std::chrono_literals;

constexpr w32::DWORD kRx = w32::PURGE_RXCLEAR;
constexpr w32::DWORD kTx = w32::PURGE_TXCLEAR;

class Buffers : public SerialSessionTest {
 protected:
  // The purges since the last call.
  std::vector<w32::DWORD> NewPurges() {
    const std::vector<w32::DWORD> all = peer_->Purges();
    std::vector<w32::DWORD> fresh(all.begin() + static_cast<long>(seenPurges_), all.end());
    seenPurges_ = all.size();
    return fresh;
  }
  size_t seenPurges_ = 0;
};

struct FlushCase {
  ViUInt16 mask;
  std::vector<w32::DWORD> purges;
  bool waits;  // for the transmission to end
};

TEST_F(Buffers, FlushActsOnTheMaskBitsInputFirstAndStopsAtTheFirstFailure) {
  const std::vector<FlushCase> cases = {
      {0, {}, false},
      {VI_READ_BUF, {}, false},
      {VI_WRITE_BUF, {}, true},
      {VI_READ_BUF_DISCARD, {kRx}, false},
      {VI_WRITE_BUF_DISCARD, {kTx}, false},
      {VI_IO_IN_BUF, {kRx}, false},
      {VI_IO_OUT_BUF, {}, true},
      {VI_IO_IN_BUF_DISCARD, {kRx}, false},
      {VI_IO_OUT_BUF_DISCARD, {kTx}, false},
      {VI_WRITE_BUF_DISCARD | VI_IO_IN_BUF, {kRx, kTx}, false},
      {0xFF00, {}, false},
      {0xFFFF, {kRx, kTx}, true},
  };
  Open();
  NewPurges();
  for (const FlushCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "mask " << std::hex << c.mask);
    EXPECT_EQ(entry::viFlush(vi_, c.mask), VI_SUCCESS);
    EXPECT_EQ(NewPurges(), c.purges);

    peer_->FailCall("FlushFileBuffers", w32::ERROR_INVALID_FUNCTION, w32sim::Times::Always);
    const ViStatus status = entry::viFlush(vi_, c.mask);
    peer_->ClearFailures();
    if (!c.waits) {
      EXPECT_EQ(status, VI_SUCCESS);
      EXPECT_EQ(NewPurges(), c.purges);
      continue;
    }
    EXPECT_LT(status, VI_SUCCESS);
    std::vector<w32::DWORD> beforeTheWait;
    for (w32::DWORD purge : c.purges) {
      if (purge == kRx) beforeTheWait.push_back(purge);
    }
    EXPECT_EQ(NewPurges(), beforeTheWait) << "output is not discarded after a failed wait";
  }
}

TEST_F(Buffers, DiscardingInputDropsWhatAnEarlierReadLeftBehind) {
  Open();
  peer_->Send("12\n34\n");
  ViByte buffer[16] = {};
  ViUInt32 count = 0;
  ASSERT_GE(entry::viRead(vi_, buffer, sizeof buffer, &count), VI_SUCCESS);
  ASSERT_EQ(Get(VI_ATTR_ASRL_AVAIL_NUM, 4), 3u);
  EXPECT_EQ(entry::viFlush(vi_, VI_IO_IN_BUF_DISCARD), VI_SUCCESS);
  EXPECT_EQ(Get(VI_ATTR_ASRL_AVAIL_NUM, 4), 0u);
  peer_->Send("56\n");
  ASSERT_GE(entry::viRead(vi_, buffer, sizeof buffer, &count), VI_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), count), "56\n");
}

struct SetBufCase {
  ViUInt16 mask;
  ViUInt32 size;
  ViStatus status;
  ViUInt32 inputQueueSize;
  ViUInt32 outputQueueSize;
  ViUInt16 flushAfterWrite;
  std::vector<w32::DWORD> purges;
};

TEST_F(Buffers, SetBufSizesTheDeviceQueuesAndDecidesWhetherWritesWaitForTransmission) {
  const std::vector<SetBufCase> cases = {
      {VI_IO_IN_BUF, 4096, VI_SUCCESS, 4096, 640, 1, {kRx}},
      {VI_IO_IN_BUF, 33, VI_SUCCESS, 34, 640, 1, {kRx}},
      {VI_IO_OUT_BUF, 0, VI_SUCCESS, 640, 640, 1, {}},
      {VI_IO_OUT_BUF, 4096, VI_SUCCESS, 640, 4096, 0, {}},
      {VI_IO_IN_BUF | VI_IO_OUT_BUF | VI_IO_OUT_BUF_DISCARD, 100, VI_SUCCESS, 100, 100, 0, {kRx}},
      {VI_IO_IN_BUF, 0x80000000, VI_ERROR_INV_SIZE, 640, 640, 1, {}},
      {VI_IO_OUT_BUF, 0xFFFFFFFF, VI_ERROR_INV_SIZE, 640, 640, 1, {}},
      {VI_READ_BUF, 10, VI_SUCCESS, 640, 640, 1, {}},
      {VI_WRITE_BUF, 10, VI_SUCCESS, 640, 640, 1, {}},
  };
  for (const SetBufCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "mask " << std::hex << c.mask << " size " << c.size);
    Open();
    seenPurges_ = 0;
    NewPurges();
    EXPECT_EQ(entry::viSetBuf(vi_, c.mask, c.size), c.status);
    EXPECT_EQ(port().Line().Values().inputQueueSize, c.inputQueueSize);
    EXPECT_EQ(port().Line().Values().outputQueueSize, c.outputQueueSize);
    EXPECT_EQ(port().Line().FlushAfterWrite(), c.flushAfterWrite != 0);
    EXPECT_EQ(NewPurges(), c.purges);
    entry::viClose(vi_);
    peer_.reset();
  }
}

// A queue size the device refuses, or a flush that fails, is reported
// instead of being passed off as done; the switch of the wait after every
// write then stays as it was.
TEST_F(Buffers, SetBufReportsWhatTheDeviceRefuses) {
  Open();
  peer_->FailCall("SetCommState", w32::ERROR_INVALID_PARAMETER, w32sim::Times::Once);
  EXPECT_EQ(entry::viSetBuf(vi_, VI_IO_OUT_BUF, 4096), VI_ERROR_ALLOC);
  EXPECT_TRUE(port().Line().FlushAfterWrite());
  EXPECT_EQ(port().Line().Values().outputQueueSize, 640u) << "the refused size is not kept";

  peer_->FailCall("PurgeComm", w32::ERROR_INVALID_FUNCTION, w32sim::Times::Once);
  EXPECT_LT(entry::viSetBuf(vi_, VI_IO_IN_BUF | VI_IO_OUT_BUF, 1024), VI_SUCCESS);
  EXPECT_EQ(port().Line().Values().inputQueueSize, 640u);
  EXPECT_TRUE(port().Line().FlushAfterWrite());
}

TEST_F(Buffers, WithoutATransmitBufferAWriteEndsOnlyOnceTheLineHasSentIt) {
  Open();
  peer_->SetTransmitRate(0.1);  // 10 bytes take 100 ms
  const ViByte data[] = "0123456789";
  ViUInt32 written = 0;
  ASSERT_EQ(entry::viSetBuf(vi_, VI_IO_OUT_BUF, 0), VI_SUCCESS);
  ASSERT_EQ(entry::viWrite(vi_, data, 10, &written), VI_SUCCESS);
  EXPECT_EQ(peer_->TakeSentBytes(), "0123456789");

  ASSERT_EQ(entry::viSetBuf(vi_, VI_IO_OUT_BUF, 4096), VI_SUCCESS);
  ASSERT_EQ(entry::viWrite(vi_, data, 10, &written), VI_SUCCESS);
  EXPECT_LT(peer_->TakeSentBytes().size(), 10u) << "the write returned once the bytes were queued";
  EXPECT_TRUE(peer_->WaitSent(10, 5s));
}

}  // namespace
