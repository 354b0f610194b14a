// A network port's modem lines and refused settings as a VISA
// session sees them, against a scripted port server.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "scripted_port_server.h"
#include "test_env.h"
#include "visa.h"

namespace {

// The session talks to a server inside the test, which sends modem line states on its own and
// answers setting requests as told. The tests then read the matching VISA attributes. Line states
// arrive some time after they are sent, so AwaitLine polls for them, while a refused setting shows
// in the status of the call itself.
constexpr const char* kResource = "ASRL6::INSTR";

class NetSession : public testing::Test {
 protected:
  void SetUp() override {
    testenv::WriteFile(
        testenv::RegistryPath(),
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessel\\Ports]\n\"COM6\"=\"" + server_.Url() + "\"\n");
    ASSERT_EQ(viOpenDefaultRM(&rm_), VI_SUCCESS);
    ASSERT_EQ(viOpen(rm_, kResource, VI_NULL, 0, &vi_), VI_SUCCESS);
  }
  void TearDown() override {
    if (rm_ != VI_NULL) viClose(rm_);
  }

  // The line's state once it is `wanted`, or what it was at the bound.
  ViInt16 AwaitLine(ViAttr line, ViInt16 wanted) {
    ViInt16 state = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Ends at the wanted state, at a failing call or after five seconds. The caller compares the
    // result, so a line that never changes shows up as a wrong state.
    while (viGetAttribute(vi_, line, &state) == VI_SUCCESS && state != wanted &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return state;
  }

  // Declared first, so the server is running when SetUp asks for its address and outlives the
  // sessions closed in TearDown.
  testenv::ScriptedPortServer server_;
  ViSession rm_ = VI_NULL;
  ViSession vi_ = VI_NULL;
};

TEST_F(NetSession, ModemStateNotificationsAreTheLineStates) {
  struct Step {
    std::uint8_t state;
    ViInt16 cts, dsr, dcd, ri;
  };
  // 0x10 raises CTS alone and 0xE0 the other three. All four lines change between these two steps,
  // so a state left over from the first cannot satisfy the second.
  const Step steps[] = {
      {0x10, VI_STATE_ASSERTED, VI_STATE_UNASSERTED, VI_STATE_UNASSERTED, VI_STATE_UNASSERTED},
      {0xE0, VI_STATE_UNASSERTED, VI_STATE_ASSERTED, VI_STATE_ASSERTED, VI_STATE_ASSERTED},
      {0x00, VI_STATE_UNASSERTED, VI_STATE_UNASSERTED, VI_STATE_UNASSERTED, VI_STATE_UNASSERTED},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(static_cast<int>(s.state));
    ASSERT_TRUE(server_.SendComPort(7, {s.state}));
    EXPECT_EQ(AwaitLine(VI_ATTR_ASRL_CTS_STATE, s.cts), s.cts);
    EXPECT_EQ(AwaitLine(VI_ATTR_ASRL_DSR_STATE, s.dsr), s.dsr);
    EXPECT_EQ(AwaitLine(VI_ATTR_ASRL_DCD_STATE, s.dcd), s.dcd);
    EXPECT_EQ(AwaitLine(VI_ATTR_ASRL_RI_STATE, s.ri), s.ri);
  }
}

TEST_F(NetSession, ASettingTheServerRefusesLeavesTheOldOne) {
  server_.AnswerWith(3, {1});  // parity stays none
  EXPECT_LT(viSetAttribute(vi_, VI_ATTR_ASRL_PARITY, VI_ASRL_PAR_EVEN), VI_SUCCESS);
  // A value that is no parity setting, so the check below cannot pass on an untouched variable.
  ViUInt16 parity = 99;
  EXPECT_EQ(viGetAttribute(vi_, VI_ATTR_ASRL_PARITY, &parity), VI_SUCCESS);
  EXPECT_EQ(parity, VI_ASRL_PAR_NONE);
  // 0x4B00 is 19200, so these bytes give 19201. An answer that differs from the request by only
  // one counts as a refusal, and the rate stays at 9600.
  server_.AnswerWith(1, {0x00, 0x00, 0x4B, 0x01});  // 19201 for any rate
  EXPECT_LT(viSetAttribute(vi_, VI_ATTR_ASRL_BAUD, 19200), VI_SUCCESS);
  ViUInt32 baud = 0;
  EXPECT_EQ(viGetAttribute(vi_, VI_ATTR_ASRL_BAUD, &baud), VI_SUCCESS);
  EXPECT_EQ(baud, 9600u);
}

}  // namespace
