// Reads of a session from its port: END and termination-character rules,
// the read-ahead bytes shared by the port's sessions, time-outs, aborts, line
// errors and device failures.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "session/direction_claim.h"
#include "test_write_path_fixture.h"
#include "waiting.h"

namespace {

using namespace std::chrono_literals;

class ReadPath : public PortIo {
 protected:
  ViUInt32 Waiting() {
    ViUInt32 waiting = 0;
    EXPECT_EQ(port_->Device()->GetInputCount(&waiting), VI_SUCCESS);
    return waiting;
  }
};

TEST_F(ReadPath, EndConditionsDecideWhereAReadStopsAndWhatItReturns) {
  struct Case {
    const char* what;
    ViUInt16 endIn;
    ViUInt16 termCharEnabled;
    ViUInt16 suppressEnd;
    ViUInt16 dataBits;
    std::string received;
    ViUInt32 count;
    ViStatus status;
    std::string delivered;
  };
  const std::vector<Case> cases = {
      {"END on the termination character", VI_ASRL_END_TERMCHAR, 0, 0, 8, "12\n34\n", 100,
       VI_SUCCESS, "12\n"},
      {"termination character enabled", VI_ASRL_END_NONE, 1, 0, 8, "12\n34\n", 100,
       VI_SUCCESS_TERM_CHAR, "12\n"},
      {"END suppressed: still stops there", VI_ASRL_END_TERMCHAR, 0, 1, 8, "12\n34\n", 100,
       VI_SUCCESS_TERM_CHAR, "12\n"},
      {"last bit of 7 data bits", VI_ASRL_END_LAST_BIT, 0, 0, 7, "12\x41z", 100, VI_SUCCESS,
       "12\x41"},
      {"the character compared under the data mask", VI_ASRL_END_NONE, 1, 0, 7,
       "a\x8A"
       "b",
       100, VI_SUCCESS_TERM_CHAR, "a\x8A"},
      {"count reached first", VI_ASRL_END_TERMCHAR, 0, 0, 8, "\x01\x02\x03\x04\x05\x06", 5,
       VI_SUCCESS_MAX_CNT, "\x01\x02\x03\x04\x05"},
      {"direct: exactly the count", VI_ASRL_END_NONE, 0, 0, 8, "ab\ncd", 4, VI_SUCCESS_MAX_CNT,
       "ab\nc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.what);
    SetDataBits(c.dataBits);
    settings_.endIn = c.endIn;
    settings_.termCharEnabled = c.termCharEnabled;
    settings_.suppressEndEnabled = c.suppressEnd;
    peer_->Send(c.received);
    std::string delivered;
    EXPECT_EQ(Read(c.count, &delivered), c.status) << c.what;
    EXPECT_EQ(delivered, c.delivered) << c.what << ": delivered bytes are never altered";
    // Whatever is left, held or still in the device, is the next read's.
    port_->ReadAhead().Empty();
    ASSERT_EQ(port_->Device()->DiscardInput(), VI_SUCCESS);
  }
}

TEST_F(ReadPath, BytesPastTheEndWaitForTheNextReadOfThePort) {
  peer_->Send("12\n34\n");
  std::string first;
  ASSERT_EQ(Read(100, &first), VI_SUCCESS);
  EXPECT_EQ(first, "12\n");
  EXPECT_EQ(port_->ReadAhead().HeldCount(), 3u);
  EXPECT_EQ(Waiting(), 0u);

  // Any session of the port reads them next, with its own settings, before
  // what the device has received since.
  peer_->Send("56\n");
  SessionIoSettings other;
  std::string second(100, '\0');
  ViUInt32 count = 0;
  EXPECT_EQ(session::Read(*port_, other, reinterpret_cast<ViByte*>(second.data()), 100, &count),
            VI_SUCCESS);
  second.resize(count);
  EXPECT_EQ(second, "34\n");
  EXPECT_EQ(port_->ReadAhead().HeldCount(), 0u);
  EXPECT_EQ(Waiting(), 3u);
}

TEST_F(ReadPath, ADirectReadTakesHeldBytesFirst) {
  peer_->Send("ab\ncd");
  std::string first;
  ASSERT_EQ(Read(3, &first), VI_SUCCESS);
  settings_.endIn = VI_ASRL_END_NONE;
  peer_->Send("ef");
  std::string rest;
  EXPECT_EQ(Read(4, &rest), VI_SUCCESS_MAX_CNT);
  EXPECT_EQ(rest, "cdef");
}

TEST_F(ReadPath, BadArgumentsGetTheirStatus) {
  peer_->Send("ab\n");
  ViUInt32 count = 0xDEADBEEF;
  EXPECT_EQ(session::Read(*port_, settings_, nullptr, 10, &count), VI_ERROR_INV_PARAMETER);
  EXPECT_EQ(count, 0u);
  ViByte byte = 0;
  EXPECT_EQ(session::Read(*port_, settings_, &byte, 0, &count), VI_SUCCESS_MAX_CNT);
  EXPECT_EQ(count, 0u);
  std::string buffer(10, '\0');
  EXPECT_EQ(session::Read(*port_, settings_, reinterpret_cast<ViByte*>(buffer.data()), 10, nullptr),
            VI_SUCCESS)
      << "no count location: the count goes nowhere, nothing is lost";
  EXPECT_EQ(buffer.substr(0, 3), "ab\n");
}

TEST_F(ReadPath, AnUnlimitedCountEndsAtTheTerminationCharacter) {
  peer_->Send("ab\ncd");
  std::string buffer(16, '\0');
  ViUInt32 count = 0;
  EXPECT_EQ(session::Read(*port_, settings_, reinterpret_cast<ViByte*>(buffer.data()), 0xFFFFFFFF,
                          &count),
            VI_SUCCESS);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(port_->ReadAhead().HeldCount(), 2u);
}

TEST_F(ReadPath, ATimeOutReturnsThePartialCount) {
  struct Case {
    ViUInt16 endIn;
    ViUInt32 timeoutMs;
  };
  for (const Case& c :
       {Case{VI_ASRL_END_NONE, 50}, Case{VI_ASRL_END_TERMCHAR, 50}, Case{VI_ASRL_END_NONE, 0}}) {
    settings_.endIn = c.endIn;
    settings_.timeoutMs = c.timeoutMs;
    peer_->Send("abc");
    std::string delivered;
    EXPECT_EQ(Read(10, &delivered), VI_ERROR_TMO) << c.endIn << " " << c.timeoutMs;
    EXPECT_EQ(delivered, "abc");
  }
}

TEST_F(ReadPath, AReadWaitsForBytesThatArriveLater) {
  settings_.timeoutMs = 5000;
  std::thread sender([&] {
    testenv::Pause(30ms);
    peer_->Send("late");
    testenv::Pause(30ms);
    peer_->Send("r\n");
  });
  std::string delivered;
  EXPECT_EQ(Read(100, &delivered), VI_SUCCESS);
  sender.join();
  EXPECT_EQ(delivered, "later\n");
}

TEST_F(ReadPath, ASecondReaderTimesOutWithoutACount) {
  DirectionClaim held(port_->Reading(), CallBudget(0));
  ASSERT_TRUE(held.Held());
  settings_.timeoutMs = 30;
  ViByte byte = 0;
  ViUInt32 count = 0xDEADBEEF;
  EXPECT_EQ(session::Read(*port_, CallOf(settings_), &byte, 1, &count), VI_ERROR_TMO);
  EXPECT_EQ(count, 0xDEADBEEFu);
}

TEST_F(ReadPath, AnAbortEndsAWaitingReadOnceNothingIsWaiting) {
  settings_.timeoutMs = VI_TMO_INFINITE;
  peer_->Send("ab");
  std::string delivered;
  std::thread reader([&] { EXPECT_EQ(Read(100, &delivered), VI_ERROR_ABORT); });
  // The abort comes once the read has the port's read direction.
  ASSERT_TRUE(testenv::WaitUntil([&] { return port_->Reading().Busy(); }));
  RequestAbort();
  reader.join();
  EXPECT_EQ(delivered, "ab");
}

TEST_F(ReadPath, LineErrorsOutrankEveryOtherOutcomeAndAreCleared) {
  struct Case {
    w32::DWORD errors;
    ViStatus status;
  };
  settings_.endIn = VI_ASRL_END_NONE;
  settings_.timeoutMs = 200;
  for (const Case& c :
       {Case{w32::CE_RXPARITY, VI_ERROR_ASRL_PARITY},
        Case{w32::CE_FRAME | w32::CE_RXPARITY, VI_ERROR_ASRL_FRAMING},
        Case{w32::CE_OVERRUN, VI_ERROR_ASRL_OVERRUN}, Case{w32::CE_BREAK, VI_ERROR_IO}}) {
    peer_->InjectErrors(c.errors);
    peer_->Send("abcd");
    std::string delivered;
    EXPECT_EQ(Read(4, &delivered), c.status) << c.errors;
    EXPECT_EQ(delivered, "abcd") << c.errors;
    peer_->Send("efgh");
    EXPECT_EQ(Read(4, &delivered), VI_SUCCESS_MAX_CNT) << "the next read starts clean";
  }
}

TEST_F(ReadPath, ALineErrorSeenWhileWaitingIsReturnedWithTheBytes) {
  settings_.endIn = VI_ASRL_END_NONE;
  std::thread sender([&] {
    testenv::Pause(20ms);
    peer_->SendDamaged("x", w32::CE_RXPARITY);
    testenv::Pause(20ms);
    peer_->Send("yz");
  });
  std::string delivered;
  EXPECT_EQ(Read(3, &delivered), VI_ERROR_ASRL_PARITY);
  sender.join();
  EXPECT_EQ(delivered.size(), 3u);
}

TEST_F(ReadPath, DeviceFailuresEndTheReadAtOnce) {
  for (ViUInt16 endIn : {VI_ASRL_END_NONE, VI_ASRL_END_TERMCHAR}) {
    settings_.endIn = endIn;
    settings_.timeoutMs = VI_TMO_INFINITE;
    peer_->FailCall("ReadFile", w32::ERROR_ACCESS_DENIED, w32sim::Times::Always);
    std::string delivered;
    EXPECT_EQ(Read(10, &delivered), VI_ERROR_CONN_LOST) << endIn;
    peer_->ClearFailures();
  }
  peer_->Send("ab");
  peer_->Unplug();
  std::string delivered;
  EXPECT_EQ(Read(10, &delivered), VI_ERROR_CONN_LOST);
}

TEST_F(ReadPath, AReadAndAWriteOfOnePortRunAtOnce) {
  settings_.timeoutMs = 5000;
  std::string delivered;
  std::thread reader([&] { EXPECT_EQ(Read(100, &delivered), VI_SUCCESS); });
  ASSERT_TRUE(testenv::WaitUntil([&] { return port_->Reading().Busy(); }));
  ViUInt32 written = 0;
  EXPECT_EQ(Write("ping\n", &written), VI_SUCCESS) << "the waiting read does not hold the write";
  EXPECT_EQ(peer_->TakeSentBytes(), "ping\n");
  peer_->Send("pong\n");
  reader.join();
  EXPECT_EQ(delivered, "pong\n");
}

// A reader and a writer each wait for their direction, held by others: the
// release of one direction wakes its own waiter at once, while the other
// waits on.  A wake-up lost on the wrong direction would show as a wait as
// long as the time-out.
TEST_F(ReadPath, AReleaseWakesTheWaiterOfItsOwnDirection) {
  auto reading = std::make_unique<DirectionClaim>(port_->Reading(), CallBudget(0));
  auto writing = std::make_unique<DirectionClaim>(port_->Writing(), CallBudget(0));
  settings_.timeoutMs = 120000;
  peer_->Send("pong\n");
  std::string delivered;
  ViUInt32 written = 0;
  std::atomic<bool> readDone = false;
  std::atomic<bool> writeDone = false;
  std::thread reader([&] {
    EXPECT_EQ(Read(100, &delivered), VI_SUCCESS);
    readDone = true;
  });
  std::thread writer([&] {
    EXPECT_EQ(Write("ping\n", &written), VI_SUCCESS);
    writeDone = true;
  });
  ASSERT_TRUE(testenv::WaitUntil(
      [&] { return port_->Reading().Waiters() + port_->Writing().Waiters() == 2; }));

  reading.reset();
  EXPECT_TRUE(testenv::WaitUntil([&] { return readDone.load(); })) << "the reader was not woken";
  EXPECT_FALSE(writeDone) << "the writer got a direction that is held";
  writing.reset();
  EXPECT_TRUE(testenv::WaitUntil([&] { return writeDone.load(); })) << "the writer was not woken";
  reader.join();
  writer.join();
  EXPECT_EQ(delivered, "pong\n");
  EXPECT_EQ(peer_->TakeSentBytes(), "ping\n");
}

TEST_F(ReadPath, EmptyingTheHeldBytesWhileAnotherThreadReadsCorruptsNothing) {
  peer_->Send("old\nold\n");
  std::string first;
  ASSERT_EQ(Read(100, &first), VI_SUCCESS);
  port_->ReadAhead().Empty();
  EXPECT_EQ(port_->ReadAhead().HeldCount(), 0u) << "emptied at once for every observer";

  // What the emptier drops was held; what is delivered are pieces of the
  // received stream in order, each ending at a termination character, and
  // bytes received after the emptying stopped all arrive.
  std::string stream;
  for (int i = 0; i < 300; ++i) stream += std::to_string(i) + "\n";
  std::atomic<bool> emptying = true;
  std::thread emptier([&] {
    while (emptying.load()) {
      port_->ReadAhead().Empty();
      std::this_thread::yield();
    }
  });
  std::thread sender([&] {
    for (std::size_t at = 0; at < stream.size(); at += 7) peer_->Send(stream.substr(at, 7));
    emptying = false;
    emptier.join();
    peer_->Send("end\n");
  });
  std::size_t at = 0;
  std::string piece;
  while (Read(100, &piece) == VI_SUCCESS && piece != "end\n") {
    const std::size_t found = stream.find(piece, at);
    EXPECT_NE(found, std::string::npos) << piece;
    if (found == std::string::npos) break;
    at = found + piece.size();
  }
  sender.join();
  EXPECT_EQ(piece, "end\n");
}

}  // namespace
