// Writes of a session to its port: the END_OUT modes, the time-out and abort
// rules, the direction claim, and device failures.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "session/direction_claim.h"
#include "session/transfer.h"
#include "test_write_path_fixture.h"
#include "waiting.h"

namespace {

using namespace std::chrono_literals;

class WritePath : public PortIo {
 protected:
  // Everything the line carried once `bytes` data bytes have gone out.
  std::vector<w32sim::Sent> SentAfter(std::size_t bytes) {
    // The 5 s limit turns missing bytes into a failed check instead of a hang. TakeSent also
    // empties the record, so the next call sees only what is sent after this one.
    EXPECT_TRUE(peer_->WaitSent(bytes, 5s));
    return peer_->TakeSent();
  }
  std::string Joined(const std::vector<w32sim::Sent>& sent) {
    std::string all;
    // A break adds no characters to the result, so tests that care about one look at isBreak on
    // the separate items.
    for (const auto& s : sent) all += s.bytes;
    return all;
  }
};

TEST_F(WritePath, EndOutModesShapeWhatTheLineCarries) {
  struct Case {
    const char* what;
    ViUInt16 endOut;
    ViUInt16 sendEnd;
    ViUInt16 omitTermChar;
    std::string data;
    std::string line;  // data bytes on the line
    bool breakAfter;
  };
  // In last-bit mode the top bit is cleared in each byte but the last: C1 becomes 41, 42 stays,
  // and 43 gains the bit and becomes C3. With END off the last byte is cleared as well, so C1 C2
  // goes out as 41 42.
  const std::vector<Case> cases = {
      {"no END", VI_ASRL_END_NONE, 1, 0, "abc", "abc", false},
      {"termination character appended", VI_ASRL_END_TERMCHAR, 1, 0, "abc", "abc\n", false},
      {"termination character alone", VI_ASRL_END_TERMCHAR, 1, 0, "", "\n", false},
      {"no END sent: no character", VI_ASRL_END_TERMCHAR, 0, 0, "abc", "abc", false},
      {"488.2 command: no character", VI_ASRL_END_TERMCHAR, 1, 1, "*TRG\n", "*TRG\n", false},
      {"last bit marks the last byte", VI_ASRL_END_LAST_BIT, 1, 0, "\xC1\x42\x43", "\x41\x42\xC3",
       false},
      {"last bit without END clears every byte", VI_ASRL_END_LAST_BIT, 0, 0, "\xC1\xC2", "\x41\x42",
       false},
      {"break after the data", VI_ASRL_END_BREAK, 1, 0, "abc", "abc", true},
      {"break also for 488.2 commands", VI_ASRL_END_BREAK, 1, 1, "*CLS\n", "*CLS\n", true},
      {"no END sent: no break", VI_ASRL_END_BREAK, 0, 0, "abc", "abc", false},
  };
  settings_.breakLength = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.what);
    settings_.endOut = c.endOut;
    settings_.sendEndEnabled = c.sendEnd;
    // A value no write here could return, so a count that was never stored is not mistaken for a
    // real one.
    ViUInt32 count = 0xDEADBEEF;
    EXPECT_EQ(Write(c.data, &count, c.omitTermChar), VI_SUCCESS) << c.what;
    // The count covers the caller's bytes only. "abc" with an appended termination character puts
    // four bytes on the line and still counts 3.
    EXPECT_EQ(count, c.data.size()) << c.what;
    // Flush-after-write is on: the write returns only once all has gone out.
    const auto sent = peer_->TakeSent();
    EXPECT_EQ(Joined(sent), c.line) << c.what;
    // The emptiness test comes first because back() on an empty vector is undefined.
    const bool endsInBreak = !sent.empty() && sent.back().isBreak;
    EXPECT_EQ(endsInBreak, c.breakAfter) << c.what;
    if (endsInBreak) {
      EXPECT_GE(sent.back().breakLength, 30ms) << c.what;  // held at least as long as asked
    }
  }
}

TEST_F(WritePath, LastBitModeMarksOnlyTheVeryLastByteOfALongWrite) {
  struct Case {
    ViUInt16 dataBits;
    ViUInt16 sendEnd;
    ViByte endBit;
  };
  // All bits are set in the input, so a marker bit that was not cleared is visible in whichever
  // byte it remains.
  const std::string data(5000, '\xFF');
  settings_.endOut = VI_ASRL_END_LAST_BIT;
  // The marker is the highest data bit, so it moves with the format: 0x80 with 8 data bits and
  // 0x40 with 7.
  for (const Case& c : {Case{8, 1, 0x80}, Case{7, 1, 0x40}, Case{8, 0, 0x80}}) {
    SCOPED_TRACE(testing::Message() << c.dataBits << " data bits, END " << c.sendEnd);
    SetDataBits(c.dataBits);
    settings_.sendEndEnabled = c.sendEnd;
    ViUInt32 count = 0;
    ASSERT_EQ(Write(data, &count), VI_SUCCESS);
    EXPECT_EQ(count, 5000u);
    const std::string line = Joined(SentAfter(5000));
    ASSERT_EQ(line.size(), 5000u);
    // The bound i + 1 < size leaves out the last byte, which is checked separately because only it
    // may carry the marker.
    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
      ASSERT_EQ(static_cast<ViByte>(line[i]) & c.endBit, 0) << "byte " << i;
    }
    EXPECT_EQ((static_cast<ViByte>(line.back()) & c.endBit) != 0, c.sendEnd != 0);
    // The marker is masked out of both sides. With 8 data bits both must be 0x7F, with 7 data bits
    // 0xBF, whether or not END was sent.
    EXPECT_EQ(static_cast<ViByte>(line.back()) & ~c.endBit & 0xFF,
              static_cast<ViByte>(~c.endBit & 0xFF))
        << "other bits pass unchanged";
  }
  EXPECT_EQ(data, std::string(5000, '\xFF')) << "the caller's buffer is not touched";
}

TEST_F(WritePath, BadArgumentsGetTheirStatusAndSendNothingWrong) {
  settings_.endOut = VI_ASRL_END_TERMCHAR;
  ViUInt32 count = 0xDEADBEEF;
  EXPECT_EQ(session::Write(*port_, settings_, nullptr, 3, &count, 0), VI_ERROR_INV_PARAMETER);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(peer_->TakeSentBytes(), "") << "no END handling after an error";

  EXPECT_EQ(session::Write(*port_, settings_, nullptr, 0, &count, 0), VI_SUCCESS);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(peer_->TakeSentBytes(), "\n");

  EXPECT_EQ(Write("xy", nullptr), VI_SUCCESS) << "no count location: the count goes nowhere";
  EXPECT_EQ(peer_->TakeSentBytes(), "xy\n");
}

TEST_F(WritePath, TimeOutsEndTheWriteWithTheBytesSent) {
  settings_.timeoutMs = 0;
  ViUInt32 count = 0xDEADBEEF;
  EXPECT_EQ(Write("abc", &count), VI_ERROR_TMO) << "an immediate time-out sends nothing";
  EXPECT_EQ(count, 0u);

  // A slow line with a short queue: the device takes the bytes a few at a
  // time and the time-out passes in the middle.
  peer_->SetTransmitRate(1);
  settings_.timeoutMs = 100;
  settings_.endOut = VI_ASRL_END_TERMCHAR;
  EXPECT_EQ(Write(std::string(5000, 'x'), &count), VI_ERROR_TMO);
  EXPECT_GT(count, 0u);
  EXPECT_LT(count, 5000u);
  // Rate 0 lifts the slow-down, so what the device has already queued can drain and be compared
  // with the count.
  peer_->SetTransmitRate(0);
  EXPECT_EQ(Joined(SentAfter(count)), std::string(count, 'x'))
      << "the count is what the device took, and no END follows a time-out";
}

// A transmitter that flow control holds (the instrument sent XOFF, or holds
// CTS low because it is switched off) keeps the queue from draining: a write
// that waits for the drain ends at its own time-out with the count the
// device took, and gives the direction back.
TEST_F(WritePath, AHeldTransmitterEndsTheWriteAtItsTimeOut) {
  struct Hold {
    const char* name;
    std::function<void()> apply;
  };
  const std::vector<Hold> holds = {
      {"XOFF", [&] { ASSERT_EQ(port_->Device()->SetLineState(kOpXoff), VI_SUCCESS); }},
      {"CTS low",
       [&] {
         ASSERT_EQ(SetFlowControl(VI_ASRL_FLOW_RTS_CTS), VI_SUCCESS);
         peer_->SetLine(w32sim::Line::Cts, false);
       }},
  };
  port_->Line().SetFlushAfterWrite(true);
  settings_.timeoutMs = 500;
  for (const Hold& hold : holds) {
    SCOPED_TRACE(hold.name);
    hold.apply();
    ViUInt32 count = 0;
    auto write = std::async(std::launch::async, [&] { return Write("abc", &count); });
    ASSERT_EQ(write.wait_for(10s), std::future_status::ready) << "the write waited for ever";
    EXPECT_EQ(write.get(), VI_ERROR_TMO);
    EXPECT_EQ(count, 3u) << "the device took the bytes; the line did not";
    EXPECT_EQ(peer_->TakeSentBytes(), "");
    ASSERT_EQ(port_->Device()->SetLineState(kOpXon), VI_SUCCESS);
    ASSERT_EQ(SetFlowControl(VI_ASRL_FLOW_NONE), VI_SUCCESS);
    EXPECT_TRUE(peer_->WaitSent(3, 5s)) << "released, the queued bytes go";
    peer_->TakeSent();
  }
}

TEST_F(WritePath, ASecondWriterWaitsForTheDirectionAndTimesOutWithoutACount) {
  std::optional<DirectionClaim> held;
  held.emplace(port_->Writing(), CallBudget(0));
  ASSERT_TRUE(held->Held());
  ViUInt32 count = 0xDEADBEEF;
  settings_.timeoutMs = 50;
  EXPECT_EQ(Write("abc", &count), VI_ERROR_TMO);
  EXPECT_EQ(count, 0xDEADBEEFu) << "a failed claim leaves the count location alone";

  // A writer with time to spare gets the port once it is given back.
  settings_.timeoutMs = 5000;
  std::thread waiting([&] { EXPECT_EQ(Write("def", &count), VI_SUCCESS); });
  testenv::Pause(20ms);
  EXPECT_EQ(peer_->TakeSentBytes(), "");
  held.reset();
  waiting.join();
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(peer_->TakeSentBytes(), "def");
}

TEST_F(WritePath, AnAbortEndsALongWriteAndTheNextWriteStartsAfresh) {
  peer_->SetTransmitRate(1);
  settings_.timeoutMs = VI_TMO_INFINITE;
  settings_.endOut = VI_ASRL_END_TERMCHAR;
  ViUInt32 count = 0;
  std::thread writer([&] { EXPECT_EQ(Write(std::string(20000, 'a'), &count), VI_ERROR_ABORT); });
  // The abort must come while the write is under way. Claiming the direction clears an earlier
  // request, so one made too soon would be forgotten, and with no time limit the write would run
  // to its end.
  ASSERT_TRUE(peer_->WaitSent(10, 5s));
  RequestAbort();
  writer.join();
  EXPECT_GT(count, 0u);
  EXPECT_LT(count, 20000u);
  peer_->SetTransmitRate(0);
  EXPECT_EQ(Joined(SentAfter(count)), std::string(count, 'a'));

  ViUInt32 next = 0;
  EXPECT_EQ(Write("b", &next), VI_SUCCESS) << "claiming forgets the old abort request";
  EXPECT_EQ(next, 1u);
  EXPECT_EQ(peer_->TakeSentBytes(), "b\n");
}

TEST_F(WritePath, DeviceFailuresAreReportedWithTheDataCount) {
  struct Case {
    const char* call;
    ViStatus status;
    ViUInt32 count;
    const char* line;
  };
  settings_.endOut = VI_ASRL_END_TERMCHAR;
  // A failing WriteFile leaves nothing sent and a count of 0. A failing FlushFileBuffers comes
  // after the device took everything, so the line shows "abc\n" and the count is 3, the
  // termination character again left out.
  for (const Case& c : {Case{"WriteFile", VI_ERROR_SYSTEM_ERROR, 0, ""},
                        Case{"FlushFileBuffers", VI_ERROR_IO, 3, "abc\n"}}) {
    peer_->FailCall(c.call, w32::ERROR_GEN_FAILURE);
    ViUInt32 count = 0xDEADBEEF;
    EXPECT_EQ(Write("abc", &count), c.status) << c.call;
    EXPECT_EQ(count, c.count) << c.call;
    EXPECT_EQ(peer_->TakeSentBytes(), c.line) << c.call;
  }
}

TEST_F(WritePath, AnUnpluggedDeviceEndsAnUnlimitedWriteAtOnce) {
  settings_.timeoutMs = VI_TMO_INFINITE;
  peer_->Unplug();
  ViUInt32 count = 0xDEADBEEF;
  EXPECT_EQ(Write("abc", &count), VI_ERROR_CONN_LOST);
  EXPECT_EQ(count, 0u);
}

TEST_F(WritePath, WritesFromTwoThreadsDoNotInterleave) {
  peer_->SetTransmitRate(20);
  constexpr std::size_t kBlock = 1500;
  constexpr int kWrites = 4;
  auto writer = [&](char fill) {
    for (int i = 0; i < kWrites; ++i) {
      ViUInt32 count = 0;
      EXPECT_EQ(Write(std::string(kBlock, fill), &count), VI_SUCCESS);
      EXPECT_EQ(count, kBlock);
    }
  };
  std::thread a(writer, 'A');
  std::thread b(writer, 'B');
  a.join();
  b.join();
  const std::string line = Joined(SentAfter(2 * kWrites * kBlock));
  ASSERT_EQ(line.size(), 2 * kWrites * kBlock);
  // The line holds 2 * 4 * 1500 = 12000 bytes, read as eight blocks. Each must repeat its own
  // first character; which thread wrote which block is left open, since the threads may take turns
  // in any order.
  for (std::size_t at = 0; at < line.size(); at += kBlock) {
    EXPECT_EQ(line.substr(at, kBlock), std::string(kBlock, line[at])) << "block at " << at;
  }
}

// A device whose transmit queue is smaller than the port's, so that a write
// waits in the device for room.
class HeldWritePath : public PortIo {
 protected:
  HeldWritePath() : PortIo(SmallTransmitQueue()) {}
  static w32sim::DeviceOptions SmallTransmitQueue() {
    w32sim::DeviceOptions options;
    options.transmitQueueBytes = 16;
    return options;
  }
};

// Discarding the output (a flush of another session of the port) while a
// write waits in the device for room aborts that write, with the count the
// device took: a discard the program asked for, not a failure of the system.
TEST_F(HeldWritePath, DiscardingTheOutputAbortsTheWriteWaitingForRoom) {
  ASSERT_EQ(port_->Device()->SetLineState(kOpXoff), VI_SUCCESS);  // nothing leaves
  settings_.timeoutMs = VI_TMO_INFINITE;
  const std::string bytes(100, 'w');
  ViUInt32 count = 0;
  auto write = std::async(std::launch::async, [&] { return Write(bytes, &count); });
  // The device counts the bytes of a pending write as unsent: all of them
  // are, once it holds what fits and waits with the rest.
  ASSERT_TRUE(testenv::WaitUntil([&] {
    ViUInt32 unsent = 0;
    return port_->Device()->GetOutputCount(&unsent) == VI_SUCCESS && unsent == bytes.size();
  })) << "the write never waited in the device";
  EXPECT_EQ(session::Flush(*port_, VI_IO_OUT_BUF_DISCARD, CallBudget(2000)), VI_SUCCESS);
  ASSERT_EQ(write.wait_for(10s), std::future_status::ready) << "the discard left the write waiting";
  EXPECT_EQ(write.get(), VI_ERROR_ABORT);
  EXPECT_EQ(count, 16u);

  ASSERT_EQ(port_->Device()->SetLineState(kOpXon), VI_SUCCESS);
  settings_.timeoutMs = 2000;
  ViUInt32 next = 0;
  EXPECT_EQ(Write("b", &next), VI_SUCCESS) << "the next write starts afresh";
  EXPECT_EQ(next, 1u);
  EXPECT_EQ(peer_->TakeSentBytes(), "b") << "the discarded bytes never left";
}

}  // namespace
