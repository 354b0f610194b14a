// Network serial ports through a real ser2net daemon serving a
// pseudo-terminal: queries, every byte value both ways, line settings that
// reach the terminal, a break, a daemon that goes away under a read, and a
// server that is not there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <string>
#include <vector>

#include "kernel_termios.h"
#include "ser2net_server.h"
#include "test_env.h"
#include "visa.h"
#include "waiting.h"

namespace {

// A ser2net process stands between the library and a pty: the session connects to the daemon over
// the network, and the test plays the instrument behind it. The fixture's parameter chooses
// between RFC 2217, which also carries line settings, and plain TCP, which carries only data.
// Tests of the base fixture run both ways, and the two derived fixtures hold those that make sense
// for one way only. SetUp starts the daemon before it maps the port and opens the session.
constexpr int kPort = 6;
constexpr const char* kResource = "ASRL6::INSTR";

std::string AllByteValues() {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  return all;
}

class Ser2netPort : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // Skipping in SetUp also skips the test body, but TearDown still runs, which is why it checks
    // for a null handle.
    if (Ser2netServer::Program().empty()) GTEST_SKIP() << "ser2net is not installed";
    ASSERT_TRUE(server_.Start()) << "ser2net did not start; see " << testenv::Dir();
    server_.MapAsComPort(testenv::RegistryPath(), kPort);
    ASSERT_EQ(viOpenDefaultRM(&rm_), VI_SUCCESS);
    ASSERT_EQ(viOpen(rm_, kResource, VI_NULL, 0, &vi_), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_TMO_VALUE, 5000), VI_SUCCESS);
  }
  void TearDown() override {
    if (rm_ != VI_NULL) viClose(rm_);
  }

  ViStatus Write(const std::string& bytes) {
    ViUInt32 done = 0;
    const ViStatus status = viWrite(vi_, reinterpret_cast<ViConstBuf>(bytes.data()),
                                    static_cast<ViUInt32>(bytes.size()), &done);
    // A success with fewer bytes than given becomes an error, so callers need to check only the
    // status.
    return status == VI_SUCCESS && done != bytes.size() ? VI_ERROR_IO : status;
  }
  ViStatus Read(ViUInt32 count, std::string* bytes) {
    std::string buffer(count, '\0');
    ViUInt32 done = 0;
    const ViStatus status = viRead(vi_, reinterpret_cast<ViBuf>(buffer.data()), count, &done);
    buffer.resize(done);
    *bytes = buffer;
    return status;
  }
  std::string Query(const std::string& question) {
    std::string answer;
    // The marker differs from every answer the tests expect, so a failed call shows up in their
    // comparison.
    if (Write(question) != VI_SUCCESS || Read(256, &answer) < VI_SUCCESS) return "(failed)";
    return answer;
  }

  // Built from the test's parameter when the fixture is constructed; the process itself starts
  // only in SetUp.
  Ser2netServer server_{testenv::Dir(), GetParam()};
  ViSession rm_ = VI_NULL;
  ViSession vi_ = VI_NULL;
};

INSTANTIATE_TEST_SUITE_P(Accepters, Ser2netPort, testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Rfc2217" : "RawTcp"; });

TEST_P(Ser2netPort, AQueryIsAnswered) {
  server_.Pty().StartResponder("TESSEL,NET,1,1.0\n");
  EXPECT_EQ(Query("*IDN?\n"), "TESSEL,NET,1,1.0\n");
  // Asked twice, so that bytes left over from the first answer would spoil the second.
  EXPECT_EQ(Query("*IDN?\n"), "TESSEL,NET,1,1.0\n");
}

TEST_P(Ser2netPort, EveryByteValueCrossesBothWays) {
  // The data contains line feeds and bytes with the top bit set, so ending on a character and
  // changing the end of a write are both switched off.
  ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_ASRL_END_IN, VI_ASRL_END_NONE), VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_ASRL_END_OUT, VI_ASRL_END_NONE), VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_SEND_END_EN, VI_FALSE), VI_SUCCESS);
  const std::string all = AllByteValues();
  // 0xFF is the byte that starts a command in Telnet and has to be doubled to pass as data. A long
  // run of it tests the doubling; over plain TCP it must pass as it is.
  const std::string iacs(300, '\xFF');
  EXPECT_EQ(Write(all + iacs + all), VI_SUCCESS);
  EXPECT_EQ(server_.Pty().ReadMaster(2 * all.size() + iacs.size(), 5000), all + iacs + all);
  ASSERT_TRUE(server_.Pty().Send(all + iacs + all));
  std::string got;
  // 2 * 256 + 300 makes 812 bytes, and the read ends exactly at that count.
  EXPECT_EQ(Read(static_cast<ViUInt32>(2 * all.size() + iacs.size()), &got), VI_SUCCESS_MAX_CNT);
  EXPECT_EQ(got, all + iacs + all);
}

// A class of its own, since a TEST_P of the base runs for both parameters, and plain TCP has no
// way to pass on settings or a break.
class Ser2netControl : public Ser2netPort {};
INSTANTIATE_TEST_SUITE_P(Telnet, Ser2netControl, testing::Values(true),
                         [](const auto&) { return "Rfc2217"; });

TEST_P(Ser2netControl, RateAndStopBitsReachTheTerminal) {
  // A second descriptor on the terminal that the daemon serves, used only to ask the kernel for
  // its settings. O_NOCTTY keeps it from becoming the controlling terminal of the test.
  const int tty = open(server_.Pty().SlavePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(tty, 0);
  for (ViUInt32 rate : {19200u, 115200u, 4800u}) {
    SCOPED_TRACE(rate);
    EXPECT_EQ(viSetAttribute(vi_, VI_ATTR_ASRL_BAUD, rate), VI_SUCCESS);
    // Checked without a wait: when viSetAttribute returns, the terminal must already have the new
    // rate.
    EXPECT_EQ(testenv::KernelBaudRate(tty), rate);
    ViUInt32 readBack = 0;
    EXPECT_EQ(viGetAttribute(vi_, VI_ATTR_ASRL_BAUD, &readBack), VI_SUCCESS);
    EXPECT_EQ(readBack, rate);
  }
  // Makes sure of one stop bit first, so that the check after the change proves something.
  EXPECT_FALSE(testenv::KernelTwoStopBits(tty));
  EXPECT_EQ(viSetAttribute(vi_, VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_TWO), VI_SUCCESS);
  EXPECT_TRUE(testenv::KernelTwoStopBits(tty));
  server_.Pty().StartResponder("ok\n");
  EXPECT_EQ(Query("after\n"), "ok\n") << "the port still carries data";
  close(tty);
}

// A search lists the mapped network port, and its instance name names the
// server it is reached through.
TEST_P(Ser2netControl, ASearchListsThePortWithItsServerInTheInstanceName) {
  char name[256] = {};
  ViUInt32 count = 0;
  ViFindList list = VI_NULL;
  ASSERT_EQ(viFindRsrc(rm_, "ASRL?*INSTR", &list, &count, name), VI_SUCCESS);
  std::vector<std::string> found{name};
  // The first name came with viFindRsrc, so the loop begins at 1 and fetches the remaining count -
  // 1 names.
  for (ViUInt32 i = 1; i < count && viFindNext(list, name) == VI_SUCCESS; ++i)
    found.emplace_back(name);
  viClose(list);
  // Looked up rather than compared with a full list, as the machine running the test may have
  // serial ports of its own.
  EXPECT_NE(std::find(found.begin(), found.end(), kResource), found.end());
  ASSERT_EQ(viClose(vi_), VI_SUCCESS);
  ASSERT_EQ(viOpen(rm_, kResource, VI_NULL, 0, &vi_), VI_SUCCESS);
  char instance[256] = {};
  ASSERT_EQ(viGetAttribute(vi_, VI_ATTR_INTF_INST_NAME, instance), VI_SUCCESS);
  EXPECT_NE(std::string(instance).find("RFC 2217 port 127.0.0.1:" + std::to_string(server_.Port())),
            std::string::npos)
      << instance;
}

TEST_P(Ser2netControl, ABreakIsSentAndEnded) {
  ViInt16 state = 0;
  EXPECT_EQ(viSetAttribute(vi_, VI_ATTR_ASRL_BREAK_STATE, VI_STATE_ASSERTED), VI_SUCCESS);
  EXPECT_EQ(viGetAttribute(vi_, VI_ATTR_ASRL_BREAK_STATE, &state), VI_SUCCESS);
  EXPECT_EQ(state, VI_STATE_ASSERTED);
  // The break lasts until it is taken back here; nothing else in the test ends it.
  EXPECT_EQ(viSetAttribute(vi_, VI_ATTR_ASRL_BREAK_STATE, VI_STATE_UNASSERTED), VI_SUCCESS);
  EXPECT_EQ(viGetAttribute(vi_, VI_ATTR_ASRL_BREAK_STATE, &state), VI_SUCCESS);
  EXPECT_EQ(state, VI_STATE_UNASSERTED);
  // A query after the break shows that data passes again in both directions.
  server_.Pty().StartResponder("ok\n");
  EXPECT_EQ(Query("after\n"), "ok\n");
}

class Ser2netRaw : public Ser2netPort {};
INSTANTIATE_TEST_SUITE_P(Raw, Ser2netRaw, testing::Values(false),
                         [](const auto&) { return "RawTcp"; });

TEST_P(Ser2netRaw, ModemLinesAreUnknown) {
  // A plain TCP stream carries no line states. The library reports that as a successful call with
  // the value unknown, not as an error or as an unasserted line.
  for (ViAttr line : {VI_ATTR_ASRL_CTS_STATE, VI_ATTR_ASRL_DSR_STATE, VI_ATTR_ASRL_DCD_STATE,
                      VI_ATTR_ASRL_RI_STATE}) {
    ViInt16 state = 0;
    EXPECT_EQ(viGetAttribute(vi_, line, &state), VI_SUCCESS);
    EXPECT_EQ(state, VI_STATE_UNKNOWN);
  }
}

TEST_P(Ser2netPort, AStoppedServerEndsAReadWithoutTimeOutAndTheNextOpenConnectsAgain) {
  // With no time-out, only the lost connection can end the read, so the status below cannot come
  // from a clock.
  ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_TMO_VALUE, VI_TMO_INFINITE), VI_SUCCESS);
  auto read = std::async(std::launch::async, [&] {
    std::string got;
    return Read(16, &got);
  });
  // The read is waiting (or about to); either way it must end.
  testenv::Pause(std::chrono::milliseconds(100));
  // Stopped from this thread while the other one is inside viRead.
  server_.Stop();
  // The bound turns a read that never ends into a failure at this line.
  ASSERT_EQ(read.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(read.get(), VI_ERROR_CONN_LOST);
  // A session whose connection is lost is still a valid handle and has to be closed like any
  // other.
  EXPECT_EQ(viClose(vi_), VI_SUCCESS);

  ASSERT_TRUE(server_.Restart());
  // The mapping in the registry file is unchanged, so the daemon must be back at the same address
  // for this to connect.
  ASSERT_EQ(viOpen(rm_, kResource, VI_NULL, 0, &vi_), VI_SUCCESS);
  // The time-out belongs to the session, so the new one needs its own.
  ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_TMO_VALUE, 5000), VI_SUCCESS);
  server_.Pty().StartResponder("back\n");
  EXPECT_EQ(Query("again\n"), "back\n");
}

TEST(NetPortOpen, AServerThatIsNotThereIsAClearStatusAtOpen) {
  // The port is only picked, and the test starts nothing on it, so the connection is refused.
  const int port = Ser2netServer::FreePort();
  testenv::WriteFile(testenv::RegistryPath(),
                     "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessel\\Ports]\n"
                     "\"COM6\"=\"rfc2217://127.0.0.1:" +
                         std::to_string(port) + "\"\n");
  ViSession rm = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  ViSession vi = VI_NULL;
  // Capturing spans only viOpen, so the text checked below comes from that call.
  testing::internal::CaptureStderr();
  EXPECT_EQ(viOpen(rm, kResource, VI_NULL, 0, &vi), VI_ERROR_RSRC_NFOUND);
  const std::string said = testing::internal::GetCapturedStderr();
  // The status alone is the same as for an unknown resource; the message has to name the address
  // tried and the reason.
  EXPECT_NE(said.find("rfc2217://127.0.0.1:" + std::to_string(port)), std::string::npos) << said;
  EXPECT_NE(said.find("refused"), std::string::npos) << said;
  viClose(rm);
}

}  // namespace
