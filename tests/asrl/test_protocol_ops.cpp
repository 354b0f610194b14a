// viReadSTB, viAssertTrigger and viClear of a serial session: the 488.2
// common commands on the line, the status byte parsed from the reply, and
// the clear that empties the port's buffers and sends a break.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "test_attribute_fixture.h"
#include "test_env.h"
#include "w32.h"

namespace {

using namespace std::chrono_literals;

class ProtocolOps : public SerialSessionTest {
 protected:
  // 488.2 strings, and a termination character of the session's own that
  // the commands must not use.
  void OpenStrings() {
    Open();
    ASSERT_EQ(Set(VI_ATTR_IO_PROT, VI_PROT_4882_STRS), VI_SUCCESS);
    // END_OUT is set to TERMCHAR just below, so a command that used the session's settings would
    // go out ending in 'X'. The tests expect "\n" on the line instead.
    ASSERT_EQ(Set(VI_ATTR_TERMCHAR, 'X'), VI_SUCCESS);
    ASSERT_EQ(Set(VI_ATTR_ASRL_END_OUT, VI_ASRL_END_TERMCHAR), VI_SUCCESS);
    // In milliseconds. The tests accept a break of 15 ms or more, which leaves room for coarse
    // timing.
    ASSERT_EQ(Set(VI_ATTR_ASRL_BREAK_LEN, 20), VI_SUCCESS);
  }
  static void ConfigureClearSendsCls(const std::string& records) {
    testenv::WriteFile(testenv::ConfPath(), "[ASRL-RSRC-ALIAS]\n" + records);
  }
  // What the line carried, breaks as "<break>".
  std::string TakeLine() {
    std::string line;
    // Taking the record also empties it, so each call shows just what was sent since the one
    // before. Pieces are joined, so a command may go out in one write or several, but the order of
    // bytes and breaks still counts.
    for (const w32sim::Sent& sent : peer_->TakeSent()) {
      line += sent.isBreak ? "<break>" : sent.bytes;
    }
    return line;
  }
};

// statusByte is what the caller's variable must hold after the call. On failure that is the preset
// 0xBEEF, so a failed query must leave it alone.
struct StbCase {
  std::string reply;
  ViStatus status;
  ViUInt16 statusByte;
};

TEST_F(ProtocolOps, ReadStbQueriesTheInstrumentAndParsesItsReply) {
  // Only the low byte of the number is kept: 300 is 0x12C, and 0x2C is 44. Leading spaces and a
  // sign are accepted, a line without digits is a protocol error, and no reply at all is a
  // time-out.
  const std::vector<StbCase> cases = {
      {"16\n", VI_SUCCESS, 16},          {"300\n", VI_SUCCESS, 44},
      {" +7\n", VI_SUCCESS, 7},          {"A\n", VI_ERROR_INV_PROT, 0xBEEF},
      {"\n", VI_ERROR_INV_PROT, 0xBEEF}, {"", VI_ERROR_TMO, 0xBEEF},
  };
  for (const StbCase& c : cases) {
    SCOPED_TRACE("reply '" + c.reply + "'");
    OpenStrings();
    // Keeps the case without a reply short, since it has to wait the whole time-out.
    ASSERT_EQ(Set(VI_ATTR_TMO_VALUE, 100), VI_SUCCESS);
    // The reply is already in the port when the query goes out, so viReadSTB must not discard
    // input before it reads.
    peer_->Send(c.reply);
    ViUInt16 statusByte = 0xBEEF;
    EXPECT_EQ(entry::viReadSTB(vi_, &statusByte), c.status);
    EXPECT_EQ(statusByte, c.statusByte);
    // The query goes out once in every case, even where the reply is unusable or never comes.
    EXPECT_EQ(TakeLine(), "*STB?\n");
    entry::viClose(vi_);
    peer_.reset();
  }
}

TEST_F(ProtocolOps, TheStatusReplyEndsAtItsLineFeed) {
  OpenStrings();
  peer_->Send("16\n99\n");
  ViUInt16 statusByte = 0;
  EXPECT_EQ(entry::viReadSTB(vi_, &statusByte), VI_SUCCESS);
  EXPECT_EQ(statusByte, 16);
  // "99\n" is still there for the next read: three bytes, none lost with the status reply.
  EXPECT_EQ(Get(VI_ATTR_ASRL_AVAIL_NUM, 4), 3u);
  EXPECT_EQ(Get(VI_ATTR_TERMCHAR, 1), static_cast<ViUInt32>('X')) << "the session keeps its own";
}

TEST_F(ProtocolOps, WithoutTheStringsProtocolThereIsNoStatusByteOrTrigger) {
  Open();
  ViUInt16 statusByte = 0xBEEF;
  EXPECT_EQ(entry::viReadSTB(vi_, &statusByte), VI_ERROR_INV_SETUP);
  EXPECT_EQ(statusByte, 0xBEEF);
  EXPECT_EQ(entry::viAssertTrigger(vi_, VI_TRIG_PROT_DEFAULT), VI_ERROR_INV_SETUP);
  // A wrong trigger protocol is reported as such even though the session's set-up would be refused
  // too, so the argument is checked first.
  EXPECT_EQ(entry::viAssertTrigger(vi_, 1), VI_ERROR_INV_PROT);
  EXPECT_EQ(TakeLine(), "");
}

TEST_F(ProtocolOps, TriggerSendsItsCommandAloneAndABreakWhenEndOutAsksForOne) {
  OpenStrings();
  EXPECT_EQ(entry::viAssertTrigger(vi_, 1), VI_ERROR_INV_PROT);
  EXPECT_EQ(entry::viAssertTrigger(vi_, VI_TRIG_PROT_DEFAULT), VI_SUCCESS);
  // A single command: the refused call above put nothing on the line.
  EXPECT_EQ(TakeLine(), "*TRG\n");

  ASSERT_EQ(Set(VI_ATTR_ASRL_END_OUT, VI_ASRL_END_BREAK), VI_SUCCESS);
  EXPECT_EQ(entry::viAssertTrigger(vi_, VI_TRIG_PROT_DEFAULT), VI_SUCCESS);
  // Taken as records rather than through TakeLine, because the length of the break matters here.
  const std::vector<w32sim::Sent> sent = peer_->TakeSent();
  ASSERT_FALSE(sent.empty());
  EXPECT_TRUE(sent.back().isBreak);
  EXPECT_GE(sent.back().breakLength, 15ms);
  std::string bytes;
  for (const w32sim::Sent& s : sent) bytes += s.bytes;
  EXPECT_EQ(bytes, "*TRG\n");

  // END_OUT still asks for a break, but with END switched off none may follow the command.
  ASSERT_EQ(Set(VI_ATTR_SEND_END_EN, VI_FALSE), VI_SUCCESS);
  EXPECT_EQ(entry::viAssertTrigger(vi_, VI_TRIG_PROT_DEFAULT), VI_SUCCESS);
  EXPECT_EQ(TakeLine(), "*TRG\n");
}

TEST_F(ProtocolOps, ClearEmptiesEveryBufferAndSendsABreak) {
  // The key is on, so a missing *CLS below can come only from the session's protocol.
  ConfigureClearSendsCls("ClearSendsCLS=1\n");
  Open();
  ASSERT_EQ(Set(VI_ATTR_ASRL_BREAK_LEN, 20), VI_SUCCESS);
  peer_->Send("12\n34\n");
  ViByte buffer[16];
  ViUInt32 count = 0;
  ASSERT_GE(entry::viRead(vi_, buffer, sizeof buffer, &count), VI_SUCCESS);
  // Opening the port may purge it as well, so only the purges after this point are compared.
  const size_t purges = peer_->Purges().size();

  EXPECT_EQ(entry::viClear(vi_), VI_SUCCESS);
  const std::vector<w32::DWORD> all = peer_->Purges();
  // Receive first, then transmit, as two separate calls; one call with both flags would not match.
  EXPECT_EQ(std::vector<w32::DWORD>(all.begin() + static_cast<long>(purges), all.end()),
            (std::vector<w32::DWORD>{w32::PURGE_RXCLEAR, w32::PURGE_TXCLEAR}));
  EXPECT_EQ(Get(VI_ATTR_ASRL_AVAIL_NUM, 4), 0u);
  const std::vector<w32sim::Sent> sent = peer_->TakeSent();
  ASSERT_EQ(sent.size(), 1u) << "no clear-status command outside 488.2 strings";
  EXPECT_TRUE(sent[0].isBreak);
  EXPECT_GE(sent[0].breakLength, 15ms);
}

TEST_F(ProtocolOps, ClearSendsClearStatusAsTheConfigurationSaysAtEachCall) {
  OpenStrings();
  EXPECT_EQ(entry::viClear(vi_), VI_SUCCESS);
  EXPECT_EQ(TakeLine(), "<break>") << "the key is absent";

  // The file changes while the session stays open, so viClear has to read the key at each call and
  // not once at opening. *CLS follows the break.
  ConfigureClearSendsCls("ClearSendsCLS=1\n");
  EXPECT_EQ(entry::viClear(vi_), VI_SUCCESS);
  EXPECT_EQ(TakeLine(), "<break>*CLS\n");

  ConfigureClearSendsCls("ClearSendsCLS=0\n");
  EXPECT_EQ(entry::viClear(vi_), VI_SUCCESS);
  EXPECT_EQ(TakeLine(), "<break>");
}

TEST_F(ProtocolOps, AClearWhoseFlushFailsSendsNoBreak) {
  OpenStrings();
  // Fails every purge, whichever buffer it is for, until ClearFailures.
  peer_->FailCall("PurgeComm", w32::ERROR_INVALID_FUNCTION, w32sim::Times::Always);
  // VISA errors are negative, so this accepts any error status.
  EXPECT_LT(entry::viClear(vi_), VI_SUCCESS);
  peer_->ClearFailures();
  EXPECT_EQ(TakeLine(), "");
}

}  // namespace
