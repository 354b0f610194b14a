// The read-ahead buffer of a port and the delivery of held bytes to a read.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fake_core.h"
#include "port/port_entry.h"
#include "port/read_ahead_buffer.h"
#include "session/port_operations.h"
#include "test_plugin_fixture.h"

namespace {

// Holds `bytes`, as a read that stopped before them leaves them.
void Hold(ReadAheadBuffer& buffer, const std::string& bytes) {
  ASSERT_EQ(buffer.Reserve(kReadAheadSize), VI_SUCCESS);
  ASSERT_GE(buffer.FreeCount(), bytes.size());
  std::memcpy(buffer.FreeSpace(), bytes.data(), bytes.size());
  ASSERT_EQ(buffer.Commit(static_cast<ViUInt32>(bytes.size())), VI_SUCCESS);
}

class ReadAhead : public testing::Test {
 protected:
  FakeCore core_;
};

TEST_F(ReadAhead, OperationsKeepPositionsWithinTheStorage) {
  ReadAheadBuffer buffer;
  EXPECT_EQ(buffer.FreeSpace(), nullptr);
  EXPECT_EQ(buffer.FreeCount(), 0u);
  ASSERT_EQ(buffer.Reserve(kReadAheadSize), VI_SUCCESS);
  ViByte* storage = buffer.FreeSpace();
  EXPECT_EQ(buffer.FreeCount(), kReadAheadSize);
  Hold(buffer, "abcdef");

  ViByte out[8] = {};
  EXPECT_EQ(buffer.Consume(out, 7), VI_ERROR_INV_SIZE) << "more than is held";
  EXPECT_EQ(buffer.Consume(out, 2), VI_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 2), "ab");
  EXPECT_EQ(buffer.HeldCount(), 4u);
  EXPECT_EQ(buffer.FreeSpace(), storage + 6) << "new bytes go after the held ones";
  EXPECT_EQ(buffer.FreeCount(), kReadAheadSize - 6);
  EXPECT_EQ(buffer.Commit(kReadAheadSize - 5), VI_ERROR_INV_SIZE) << "past the end of storage";
  EXPECT_EQ(buffer.Commit(kReadAheadSize - 6), VI_SUCCESS);
  EXPECT_EQ(buffer.Consume(out, 0), VI_SUCCESS);
  ASSERT_EQ(buffer.Reserve(kReadAheadSize), VI_SUCCESS);
  EXPECT_EQ(buffer.FreeSpace(), storage) << "the storage is kept and reused";
  EXPECT_EQ(buffer.HeldCount(), 0u);

  Hold(buffer, "xy");
  EXPECT_EQ(buffer.Consume(out, 2), VI_SUCCESS);
  EXPECT_EQ(buffer.FreeSpace(), storage) << "an empty buffer starts from the front";
  EXPECT_EQ(buffer.FreeCount(), kReadAheadSize);
}

TEST_F(ReadAhead, FindsTheFirstEndingByteWithinTheLimit) {
  struct Case {
    const char* what;
    bool lastBit;
    ViByte mask;
    ViUInt32 limit;
    bool found;
    ViUInt32 index;
  };
  ReadAheadBuffer buffer;
  Hold(buffer, "..a\x8A\x41\n");
  ViByte out[2];
  ASSERT_EQ(buffer.Consume(out, 2), VI_SUCCESS);  // held from readPos 2: a 8A 41 0A
  const std::vector<Case> cases = {
      {"END bit 0x80", true, 0x80, 0, true, 1},
      {"END bit 0x40", true, 0x40, 0, true, 0},
      {"8-bit character", false, 0xFF, 0, true, 3},
      {"7-bit character", false, 0x7F, 0, true, 1},
      {"beyond the limit", false, 0xFF, 3, false, 0},
      {"limit above held", false, 0xFF, 99, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.what);
    ViUInt32 index = 0xFFFF;
    const ViUInt16 found = c.lastBit ? buffer.FindLastBit(c.mask, c.limit, &index)
                                     : buffer.FindTermChar(c.mask, '\n', c.limit, &index);
    EXPECT_EQ(found != 0, c.found) << c.what;
    if (c.found) {
      EXPECT_EQ(index, c.index) << c.what;
    }
  }
}

TEST_F(ReadAhead, AFailedAllocationLeavesNoStorage) {
  core_.Override(
      kVcoreMemAlloc, +[](ViUInt32, ViUInt32) -> void* { return nullptr; });
  ReadAheadBuffer buffer;
  EXPECT_EQ(buffer.Reserve(kReadAheadSize), VI_ERROR_ALLOC);
  EXPECT_EQ(buffer.FreeSpace(), nullptr);
  EXPECT_EQ(buffer.FreeCount(), 0u);
}

TEST_F(ReadAhead, AnEmptyingDropsWhatIsHeldButNotWhatIsCommittedLater) {
  ReadAheadBuffer buffer;
  Hold(buffer, "old");
  buffer.Empty();
  EXPECT_EQ(buffer.HeldCount(), 0u);
  std::memcpy(buffer.FreeSpace(), "new", 3);
  ASSERT_EQ(buffer.Commit(3), VI_SUCCESS);
  EXPECT_EQ(buffer.HeldCount(), 3u);
  ViByte out[3];
  ASSERT_EQ(buffer.Consume(out, 3), VI_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 3), "new");
}

// A port record without an open device: TakeFromReadAhead looks only at the
// held bytes and the port's character size.
class TakeFromReadAhead : public PluginTest {
 protected:
  std::unique_ptr<PortEntry> port_ = std::make_unique<PortEntry>(1);
};

TEST_F(TakeFromReadAhead, DeliversUpToAndIncludingTheFirstEndingByte) {
  struct Case {
    const char* what;
    std::string held;
    ViUInt32 count;
    ViUInt16 lastBit;
    ViUInt16 termChar;
    ViUInt16 complete;
    std::string delivered;
    ViUInt32 left;
  };
  const std::vector<Case> cases = {
      {"nothing held", "", 10, 0, 1, 0, "", 0},
      {"direct: fewer than asked", "abc", 10, 0, 0, 0, "abc", 0},
      {"direct: exactly the count", "abcdef", 4, 0, 0, 1, "abcd", 2},
      {"termination character", "ab\ncd", 10, 0, 1, 1, "ab\n", 2},
      {"character beyond the count", "abcd\n", 3, 0, 1, 1, "abc", 2},
      {"last bit", "a\xE2z", 10, 1, 0, 1, "a\xE2", 1},
      {"the earlier of both", "a\n\xE2", 10, 1, 1, 1, "a\n", 1},
      {"the earlier of both, reversed", "\xE2\n", 10, 1, 1, 1, "\xE2", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.what);
    port_->ReadAhead().Empty();
    if (!c.held.empty()) Hold(port_->ReadAhead(), c.held);
    std::string out(16, '\0');
    ViUInt32 delivered = 0xDEAD;
    EXPECT_EQ(session::TakeFromReadAhead(*port_, reinterpret_cast<ViByte*>(out.data()), c.count,
                                         &delivered, c.lastBit, c.termChar, '\n'),
              c.complete)
        << c.what;
    EXPECT_EQ(out.substr(0, delivered), c.delivered) << c.what;
    EXPECT_EQ(port_->ReadAhead().HeldCount(), c.left) << c.what;
  }
}

}  // namespace
