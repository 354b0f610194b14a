// Serial attributes through the library against a pseudo-terminal: line
// settings written through viSetAttribute are the terminal's settings, reads
// keep to each attribute's width, and the available count includes what a
// read left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kernel_termios.h"
#include "pty_responder.h"
#include "test_env.h"
#include "visa.h"

namespace {

// The number 6 appears twice, here for the COM6 entry in the registry overlay and in kResource as
// ASRL6; change both together, or viOpen looks for a port that is not mapped.
constexpr int kPort = 6;
constexpr const char* kResource = "ASRL6::INSTR";

// Each test gets a fresh pseudo-terminal with a session open on it, and checks the library from
// two sides: through vi_, and through terminal_, a second descriptor on the same slave. Line
// settings belong to the terminal and not to a descriptor, so what the library sets through its
// own open shows on terminal_.
class PtyAttributes : public testing::Test {
 protected:
  // The mapping has to be in the overlay before viOpen resolves the resource name. A failed
  // assertion leaves the later members at their initial values, which TearDown tests for.
  void SetUp() override {
    ASSERT_TRUE(pty_.Ok());
    pty_.MapAsComPort(testenv::RegistryPath(), kPort);
    ASSERT_EQ(viOpenDefaultRM(&rm_), VI_SUCCESS);
    ASSERT_EQ(viOpen(rm_, kResource, VI_NULL, 0, &vi_), VI_SUCCESS);
    // A descriptor of our own on the terminal, only to look at its settings.
    terminal_ = open(pty_.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(terminal_, 0);
  }
  // Closing the resource manager also closes vi_, which was opened through it. The pseudo-terminal
  // is a member, so it outlives both closes.
  void TearDown() override {
    if (terminal_ >= 0) close(terminal_);
    if (rm_ != VI_NULL) viClose(rm_);
  }

  termios Settings() const {
    termios t{};
    EXPECT_EQ(tcgetattr(terminal_, &t), 0);
    return t;
  }

  // A failed read of the attribute marks the test as failed and yields 0, so WaitAvailable then
  // runs to its deadline.
  ViUInt32 Available() {
    ViUInt32 count = 0;
    EXPECT_EQ(viGetAttribute(vi_, VI_ATTR_ASRL_AVAIL_NUM, &count), VI_SUCCESS);
    return count;
  }

  // Bytes written to the master reach the library's side a moment later.
  bool WaitAvailable(ViUInt32 count) {
    // Waits for at least `count` bytes, not exactly that many, and gives up after 5 seconds so
    // that lost bytes fail the test and do not hang it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Available() < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  PtyPort pty_;
  ViSession rm_ = VI_NULL;
  ViSession vi_ = VI_NULL;
  int terminal_ = -1;
};

// One attribute write and the check on the terminal after it. The rate is passed apart from the
// termios because the speed codes there cannot name a rate such as 123457.
struct TerminalCase {
  ViAttr attribute;
  ViUInt32 value;
  std::function<bool(const termios&, unsigned rate)> holds;
};

// The pty driver keeps every character at 8 bits and clears the parity
// enable whatever it is told (Linux forces CS8 and clears PARENB on ptys), so
// the character size cannot be seen there and parity shows only through its
// odd and mark/space bits.
TEST_F(PtyAttributes, LineSettingsWrittenThroughTheLibraryAreTheTerminals) {
  const auto parity = [](const termios& t) { return t.c_cflag & (PARODD | CMSPAR); };
  const auto any = [](const termios&, unsigned) { return true; };
  // The cases run in order on one session, so each starts from the settings the previous ones
  // left. Data bits end at 8 before two stop bits are asked for, since 5 data bits with two stop
  // bits is refused.
  const std::vector<TerminalCase> cases = {
      {VI_ATTR_ASRL_BAUD, 19200, [](const termios&, unsigned rate) { return rate == 19200; }},
      {VI_ATTR_ASRL_BAUD, 123457, [](const termios&, unsigned rate) { return rate == 123457; }},
      {VI_ATTR_ASRL_DATA_BITS, 7, any},
      {VI_ATTR_ASRL_DATA_BITS, 5, any},
      {VI_ATTR_ASRL_DATA_BITS, 8, any},
      {VI_ATTR_ASRL_PARITY, VI_ASRL_PAR_ODD,
       [&](const termios& t, unsigned) { return parity(t) == PARODD; }},
      {VI_ATTR_ASRL_PARITY, VI_ASRL_PAR_MARK,
       [&](const termios& t, unsigned) { return parity(t) == (PARODD | CMSPAR); }},
      {VI_ATTR_ASRL_PARITY, VI_ASRL_PAR_SPACE,
       [&](const termios& t, unsigned) { return parity(t) == CMSPAR; }},
      {VI_ATTR_ASRL_PARITY, VI_ASRL_PAR_NONE,
       [&](const termios& t, unsigned) { return parity(t) == 0; }},
      {VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_TWO,
       [](const termios& t, unsigned) { return (t.c_cflag & CSTOPB) != 0; }},
      {VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_ONE,
       [](const termios& t, unsigned) { return (t.c_cflag & CSTOPB) == 0; }},
      {VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_RTS_CTS,
       [](const termios& t, unsigned) {
         // Each flow control case checks both mechanisms, so a mode that is switched on without
         // clearing the previous one fails.
         return (t.c_cflag & CRTSCTS) != 0 && (t.c_iflag & (IXON | IXOFF)) == 0;
       }},
      {VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_XON_XOFF,
       [](const termios& t, unsigned) {
         return (t.c_cflag & CRTSCTS) == 0 && (t.c_iflag & (IXON | IXOFF)) == (IXON | IXOFF);
       }},
      {VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_NONE,
       [](const termios& t, unsigned) {
         return (t.c_cflag & CRTSCTS) == 0 && (t.c_iflag & (IXON | IXOFF)) == 0;
       }},
  };
  for (const TerminalCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.attribute << " = " << std::dec << c.value);
    ASSERT_EQ(viSetAttribute(vi_, c.attribute, c.value), VI_SUCCESS);
    EXPECT_TRUE(c.holds(Settings(), testenv::KernelBaudRate(terminal_)));
    // Some of these attributes are 16 bits wide. Starting from 0, a 16-bit write on a
    // little-endian machine leaves the upper half clear, so the whole variable can be compared
    // with the value set.
    ViUInt32 readBack = 0;
    EXPECT_EQ(viGetAttribute(vi_, c.attribute, &readBack), VI_SUCCESS);
    EXPECT_EQ(readBack, c.value);
  }
}

TEST_F(PtyAttributes, RefusedValuesLeaveTheTerminalAsItWas) {
  // A rate set beforehand gives the refused writes something to disturb: a refusal that changed
  // the speed would no longer read 38400 at the end.
  ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_ASRL_BAUD, 38400), VI_SUCCESS);
  const termios before = Settings();
  EXPECT_EQ(viSetAttribute(vi_, VI_ATTR_ASRL_BAUD, 0), VI_ERROR_NSUP_ATTR_STATE);
  EXPECT_EQ(viSetAttribute(vi_, VI_ATTR_ASRL_DATA_BITS, 9), VI_ERROR_NSUP_ATTR_STATE);
  EXPECT_EQ(viSetAttribute(vi_, VI_ATTR_ASRL_PARITY, 5), VI_ERROR_NSUP_ATTR_STATE);
  EXPECT_EQ(viSetAttribute(vi_, VI_ATTR_ASRL_FLOW_CNTRL, 8), VI_ERROR_NSUP_ATTR_STATE);
  // Three kinds of refusal are told apart: a value the attribute does not take, an attribute that
  // can only be read, and an attribute that a serial session does not have.
  EXPECT_EQ(viSetAttribute(vi_, VI_ATTR_ASRL_CTS_STATE, 1), VI_ERROR_ATTR_READONLY);
  EXPECT_EQ(viSetAttribute(vi_, VI_ATTR_GPIB_PRIMARY_ADDR, 1), VI_ERROR_NSUP_ATTR);
  const termios after = Settings();
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(testenv::KernelBaudRate(terminal_), 38400u);
}

// The plug-in leaves access to the core: a session locked out by another's
// exclusive lock still cannot change the port, and can once it is released.
TEST_F(PtyAttributes, ASessionLockedOutCannotChangeThePort) {
  ViSession other = VI_NULL;
  ASSERT_EQ(viOpen(rm_, kResource, VI_NULL, 0, &other), VI_SUCCESS);
  ASSERT_EQ(viLock(vi_, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
  const termios before = Settings();
  EXPECT_EQ(viSetAttribute(other, VI_ATTR_ASRL_BAUD, 19200), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(viSetAttribute(other, VI_ATTR_ASRL_XON_CHAR, 1), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(Settings().c_cflag, before.c_cflag);
  EXPECT_EQ(Settings().c_cc[VSTART], before.c_cc[VSTART]);
  ViUInt32 baud = 0;
  ASSERT_EQ(viGetAttribute(vi_, VI_ATTR_ASRL_BAUD, &baud), VI_SUCCESS);
  EXPECT_EQ(baud, 9600u);
  ASSERT_EQ(viUnlock(vi_), VI_SUCCESS);
  EXPECT_EQ(viSetAttribute(other, VI_ATTR_ASRL_BAUD, 19200), VI_SUCCESS);
  EXPECT_EQ(testenv::KernelBaudRate(terminal_), 19200u);
  viClose(other);
}

// A pty has no modem lines: setting one is refused, not reported done, and
// a flow control the terminal cannot do is refused without being kept, so
// later format changes still work.
TEST_F(PtyAttributes, WhatTheTerminalCannotDoIsRefusedAndNotKept) {
  EXPECT_EQ(viSetAttribute(vi_, VI_ATTR_ASRL_RTS_STATE, VI_STATE_ASSERTED),
            VI_ERROR_NSUP_ATTR_STATE);
  EXPECT_EQ(viSetAttribute(vi_, VI_ATTR_ASRL_DTR_STATE, VI_STATE_UNASSERTED),
            VI_ERROR_NSUP_ATTR_STATE);
  // Either outcome is accepted here. Only when the mode is refused must the attribute read back as
  // no flow control, and the baud rate change below has to work in both cases.
  const ViStatus dtrDsr = viSetAttribute(vi_, VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_DTR_DSR);
  if (dtrDsr < VI_SUCCESS) {
    // VI_ASRL_FLOW_NONE is 0, so the variable starts at another value to show that the read really
    // wrote it.
    ViUInt16 flow = 0xFFFF;
    ASSERT_EQ(viGetAttribute(vi_, VI_ATTR_ASRL_FLOW_CNTRL, &flow), VI_SUCCESS);
    EXPECT_EQ(flow, VI_ASRL_FLOW_NONE) << "the refused flow control was taken back";
  }
  EXPECT_EQ(viSetAttribute(vi_, VI_ATTR_ASRL_BAUD, 19200), VI_SUCCESS);
}

TEST_F(PtyAttributes, AFormatTheTerminalRefusesIsTakenBack) {
  // Both 5 data bits and two stop bits are accepted in other combinations; it is the pair that is
  // refused. The terminal and the attribute must then both still say one stop bit.
  ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_ASRL_DATA_BITS, 5), VI_SUCCESS);
  EXPECT_EQ(viSetAttribute(vi_, VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_TWO), VI_ERROR_INV_SETUP);
  EXPECT_EQ(Settings().c_cflag & CSTOPB, 0u);
  ViUInt16 stopBits = 0;
  ASSERT_EQ(viGetAttribute(vi_, VI_ATTR_ASRL_STOP_BITS, &stopBits), VI_SUCCESS);
  EXPECT_EQ(stopBits, VI_ASRL_STOP_ONE);
}

TEST_F(PtyAttributes, ReadsWriteOnlyTheAttributesWidthAndNeedALocation) {
  // With all bits set beforehand, the bytes a read leaves alone stay FF. On a little-endian
  // machine the 16-bit value 8 gives 0xFFFF0008, and the 8-bit newline 0x0A gives 0xFFFFFF0A.
  ViUInt32 value = 0xFFFFFFFF;
  ASSERT_EQ(viGetAttribute(vi_, VI_ATTR_ASRL_DATA_BITS, &value), VI_SUCCESS);
  EXPECT_EQ(value, 0xFFFF0008u);
  value = 0xFFFFFFFF;
  ASSERT_EQ(viGetAttribute(vi_, VI_ATTR_TERMCHAR, &value), VI_SUCCESS);
  EXPECT_EQ(value, 0xFFFFFF0Au);
  // This one starts from 0 because the expected 16-bit answer is itself all ones; an untouched
  // variable filled with ones would hide a missing write.
  value = 0;
  ASSERT_EQ(viGetAttribute(vi_, VI_ATTR_ASRL_DCD_STATE, &value), VI_SUCCESS);
  EXPECT_EQ(value, 0xFFFFu) << "a pty cannot tell its modem lines";
  EXPECT_EQ(viGetAttribute(vi_, VI_ATTR_ASRL_BAUD, nullptr), VI_ERROR_USER_BUF);

  char name[256] = {};
  ASSERT_EQ(viGetAttribute(vi_, VI_ATTR_RSRC_NAME, name), VI_SUCCESS);
  EXPECT_STREQ(name, kResource);
}

TEST_F(PtyAttributes, TheAvailableCountIncludesWhatAnEarlierReadLeftBehind) {
  EXPECT_TRUE(pty_.Send("12\n34\n"));
  // All 6 bytes must have arrived before the read, or the count checked after it would depend on
  // timing.
  ASSERT_TRUE(WaitAvailable(6));
  char buffer[32] = {};
  ViUInt32 count = 0;
  // The read ends at the first newline although the buffer has room for 32 bytes: it returns the 3
  // bytes of "12\n", and the 3 of "34\n" stay to be counted until the flush drops them.
  ASSERT_EQ(viRead(vi_, reinterpret_cast<ViBuf>(buffer), sizeof buffer, &count), VI_SUCCESS);
  EXPECT_EQ(std::string(buffer, count), "12\n");
  EXPECT_EQ(Available(), 3u);
  EXPECT_EQ(viFlush(vi_, VI_IO_IN_BUF_DISCARD), VI_SUCCESS);
  EXPECT_EQ(Available(), 0u);
}

// The library is one to the application: its resource manager and a
// session on a port say the same of who made it, its version (the project's,
// as VISA encodes versions) and the VISA version it implements.
TEST_F(PtyAttributes, TheResourceManagerAndASessionGiveOneIdentity) {
  struct Identity {
    std::string manufacturer;
    ViUInt16 manufacturerId = 0;
    ViUInt32 implementation = 0;
    ViUInt32 standard = 0;
    bool operator==(const Identity&) const = default;
  };
  const auto identityOf = [](ViObject object) {
    Identity identity;
    char name[256] = {};
    EXPECT_EQ(viGetAttribute(object, VI_ATTR_RSRC_MANF_NAME, name), VI_SUCCESS);
    identity.manufacturer = name;
    EXPECT_EQ(viGetAttribute(object, VI_ATTR_RSRC_MANF_ID, &identity.manufacturerId), VI_SUCCESS);
    EXPECT_EQ(viGetAttribute(object, VI_ATTR_RSRC_IMPL_VERSION, &identity.implementation),
              VI_SUCCESS);
    EXPECT_EQ(viGetAttribute(object, VI_ATTR_RSRC_SPEC_VERSION, &identity.standard), VI_SUCCESS);
    return identity;
  };
  unsigned major = 0, minor = 0, patch = 0;
  ASSERT_EQ(std::sscanf(TESSEL_PROJECT_VERSION, "%u.%u.%u", &major, &minor, &patch), 3);
  const Identity expected{"Tessel", 0x3FFF, major << 20 | minor << 8 | patch, VI_SPEC_VERSION};
  EXPECT_EQ(identityOf(rm_), expected);
  EXPECT_EQ(identityOf(vi_), expected);
}

TEST_F(PtyAttributes, TheStatusByteComesFromTheInstrumentsReply) {
  // The responder has to run before viReadSTB, which under the 488.2 strings protocol sends a
  // query line and takes the number in the reply, here 16, as the status byte. The destructor of
  // pty_ stops the thread.
  pty_.StartResponder("16\n");
  ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_IO_PROT, VI_PROT_4882_STRS), VI_SUCCESS);
  ViUInt16 status = 0;
  EXPECT_EQ(viReadSTB(vi_, &status), VI_SUCCESS);
  EXPECT_EQ(status, 16);
}

}  // namespace
