// The platform object: validators, port names and device paths, opening
// devices, the system's port defaults and the error translation.
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "platform/port_platform.h"
#include "registry_test_api.h"
#include "sim_peer.h"
#include "test_config_fixture.h"
#include "test_env.h"

namespace {

constexpr const char* kPortsKey = "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Ports";

class Platform : public ConfigTest {
 protected:
  Win32PortPlatform platform_;
};

TEST_F(Platform, ValidatorsAcceptExactlyTheDeviceRanges) {
  struct Case {
    const char* what;
    ViUInt32 value;
    bool accepted;
  };
  const std::vector<Case> baud = {
      {"baud", 50, true}, {"baud", 0xFFFFFFFF, true}, {"baud", 49, false}, {"baud", 0, false}};
  for (const Case& c : baud) {
    SCOPED_TRACE(testing::Message() << c.value);
    EXPECT_EQ(platform_.ValidateBaud(c.value) == VI_SUCCESS, c.accepted) << c.value;
  }
  for (ViUInt16 bits = 0; bits < 12; ++bits) {
    EXPECT_EQ(platform_.ValidateDataBits(bits),
              bits >= 5 && bits <= 8 ? VI_SUCCESS : VI_ERROR_NSUP_ATTR_STATE)
        << bits;
  }
  for (ViUInt16 parity = 0; parity < 7; ++parity) {
    EXPECT_EQ(platform_.ValidateParity(parity), parity <= 4 ? VI_SUCCESS : VI_ERROR_NSUP_ATTR_STATE)
        << parity;
  }
  for (ViUInt16 stop : {0, 1, 2, 9, 11, 16, 21}) {
    EXPECT_EQ(platform_.ValidateStopBits(stop), VI_ERROR_NSUP_ATTR_STATE) << stop;
  }
  for (ViUInt16 stop : {10, 15, 20}) EXPECT_EQ(platform_.ValidateStopBits(stop), VI_SUCCESS);
  EXPECT_EQ(platform_.ValidateInputQueueSize(0), VI_SUCCESS);
  EXPECT_EQ(platform_.ValidateOutputQueueSize(0), VI_SUCCESS);
}

TEST(MapWin32Error, TranslatesByTheLow16Bits) {
  struct Case {
    w32::DWORD error;
    ViStatus status;
  };
  const std::vector<Case> cases = {
      {0, VI_SUCCESS},
      {2, VI_ERROR_RSRC_NFOUND},
      {5, VI_ERROR_CONN_LOST},
      {8, VI_ERROR_ALLOC},
      {14, VI_ERROR_ALLOC},
      {32, VI_ERROR_RSRC_BUSY},
      {110, VI_ERROR_RSRC_NFOUND},
      {170, VI_ERROR_RSRC_BUSY},
      {231, VI_ERROR_RSRC_BUSY},
      {1119, VI_ERROR_RSRC_BUSY},
      {1121, VI_ERROR_TMO},
      {1157, VI_ERROR_LIBRARY_NFOUND},
      {1460, VI_ERROR_TMO},
      {1314, VI_ERROR_NPERMISSION},
      {995, VI_ERROR_ABORT},
      {3, VI_ERROR_SYSTEM_ERROR},
      {997, VI_ERROR_SYSTEM_ERROR},
      {0x80070005, VI_ERROR_CONN_LOST},
      {0x10000, VI_SUCCESS},
      {0xFFFF0002, VI_ERROR_RSRC_NFOUND},
  };
  for (const Case& c : cases) EXPECT_EQ(MapWin32Error(c.error), c.status) << c.error;
}

TEST_F(Platform, PortNamesAndDevicePaths) {
  char text[512];
  ASSERT_EQ(platform_.FormatPortName(256, text), VI_SUCCESS);
  EXPECT_STREQ(text, "COM256");

  struct PathCase {
    ViUInt16 port;
    const char* name;
    const char* path;
  };
  const std::vector<PathCase> paths = {{3, nullptr, "\\\\.\\COM3"},
                                       {3, "", "\\\\.\\COM3"},
                                       {3, "COM7", "\\\\.\\COM7"},
                                       {3, "\\\\.\\COM10", "\\\\.\\COM10"},
                                       {1, "LPT1", "\\\\.\\LPT1"}};
  for (const PathCase& c : paths) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    ASSERT_EQ(platform_.BuildDevicePath(c.port, c.name, text), VI_SUCCESS);
    EXPECT_STREQ(text, c.path) << (c.name ? c.name : "(null)");
  }

  struct ParseCase {
    const char* name;
    ViStatus status;
    ViUInt16 port;
  };
  const std::vector<ParseCase> parses = {
      {"COM12", VI_SUCCESS, 12},          {"COM12 (USB)", VI_SUCCESS, 12},
      {"COM 5", VI_SUCCESS, 5},           {"com12", VI_ERROR_RSRC_NFOUND, 99},
      {"LPT1", VI_ERROR_RSRC_NFOUND, 99}, {"COM", VI_ERROR_RSRC_NFOUND, 99}};
  for (const ParseCase& c : parses) {
    SCOPED_TRACE(testing::Message() << c.name);
    ViUInt16 port = 99;
    EXPECT_EQ(platform_.ParsePortName(c.name, &port), c.status) << c.name;
    EXPECT_EQ(port, c.port) << c.name;
  }
}

TEST_F(Platform, TheBaseNamesNoPorts) {
  struct Bare : PortPlatform {
    ViStatus OpenDevice(ViUInt16, const char*, w32::HANDLE*, char*) override { return 0; }
    ViStatus CloseDevice(w32::HANDLE) override { return 0; }
    ViStatus ValidateBaud(ViUInt32) override { return 0; }
    ViStatus ValidateParity(ViUInt16) override { return 0; }
    ViStatus ValidateStopBits(ViUInt16) override { return 0; }
    ViStatus BuildDevicePath(ViUInt16, const char*, char*) override { return 0; }
  } bare;
  char name[16];
  ViUInt16 port = 7;
  EXPECT_EQ(bare.FormatPortName(1, name), VI_ERROR_NSUP_OPER);
  EXPECT_EQ(bare.ParsePortName("COM1", &port), VI_ERROR_NSUP_OPER);
  EXPECT_EQ(port, 7);
}

TEST_F(Platform, WriteTimeoutGranularityIsReadAtConstruction) {
  EXPECT_EQ(platform_.constructStatus, VI_SUCCESS);
  EXPECT_EQ(platform_.writeTimeoutGranularity, 500);
  WriteConf("[ASRL-RSRC-ALIAS]\nWriteTimeoutGranularity=75\n");
  EXPECT_EQ(Win32PortPlatform().writeTimeoutGranularity, 75);
  EXPECT_EQ(platform_.writeTimeoutGranularity, 500);
}

TEST_F(Platform, OpenDeviceTellsAbsentFromBusy) {
  auto peer = w32sim::CreateDevice("PLATSIM");
  ASSERT_TRUE(peer);
  w32::HANDLE first = nullptr;
  char path[512] = "untouched";
  ASSERT_EQ(platform_.OpenDevice(4, "PLATSIM", &first, path), VI_SUCCESS);
  EXPECT_STREQ(path, "\\\\.\\PLATSIM");
  EXPECT_TRUE(peer->IsOpen());

  w32::HANDLE second = nullptr;
  std::strcpy(path, "untouched");
  EXPECT_EQ(platform_.OpenDevice(4, "PLATSIM", &second, path), VI_ERROR_RSRC_BUSY);
  EXPECT_EQ(second, nullptr);
  EXPECT_STREQ(path, "untouched");
  EXPECT_EQ(platform_.OpenDevice(4, "NOSUCHSIM", &second, nullptr), VI_ERROR_RSRC_NFOUND);
  // A terminal closed to this user is neither absent nor busy.
  int master = -1;
  int slave = -1;
  char name[256] = {};
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  const pid_t child = testenv::StartChild([&] {
    if (!testenv::LoseAccessTo(name)) return 2;
    w32::HANDLE refused = nullptr;
    const std::string device = std::string("\\\\.\\") + name;
    return platform_.OpenDevice(4, device.c_str(), &refused, nullptr) == VI_ERROR_NPERMISSION ? 0
                                                                                              : 1;
  });
  EXPECT_EQ(testenv::WaitExit(child), 0);
  close(slave);
  close(master);

  EXPECT_EQ(platform_.CloseDevice(first), VI_SUCCESS);
  EXPECT_FALSE(peer->IsOpen());
  EXPECT_EQ(platform_.CloseDevice(first), VI_ERROR_CLOSING_FAILED);
}

struct Defaults {
  ViUInt32 baud;
  ViUInt16 dataBits;
  ViUInt16 stopBits;
  ViUInt16 parity;
  ViUInt16 flow;
  bool operator==(const Defaults&) const = default;
};

Defaults DefaultsOf(PortPlatform& platform, const char* port) {
  Defaults d{};
  EXPECT_EQ(
      platform.GetDefaultLineSettings(port, &d.baud, &d.dataBits, &d.stopBits, &d.parity, &d.flow),
      VI_SUCCESS);
  return d;
}

constexpr Defaults kFixed = {9600, 8, VI_ASRL_STOP_ONE, VI_ASRL_PAR_NONE, VI_ASRL_FLOW_NONE};

TEST_F(Platform, RegistryTextsGiveThePortDefaults) {
  struct Case {
    const char* text;
    Defaults expected;
  };
  const std::vector<Case> cases = {
      {"9600,n,8,1", kFixed},
      {"19200,e,7,1.5,x", {19200, 7, VI_ASRL_STOP_ONE5, VI_ASRL_PAR_EVEN, VI_ASRL_FLOW_XON_XOFF}},
      {"110,o,8,2,p", {110, 8, VI_ASRL_STOP_TWO, VI_ASRL_PAR_ODD, VI_ASRL_FLOW_RTS_CTS}},
      {"4800,m,6,1,n", {4800, 6, VI_ASRL_STOP_ONE, VI_ASRL_PAR_MARK, VI_ASRL_FLOW_NONE}},
      {"4800,s,5,1.5", {4800, 5, VI_ASRL_STOP_ONE5, VI_ASRL_PAR_SPACE, VI_ASRL_FLOW_NONE}},
      {"9600,N,8,1", kFixed},
      {"9600,n,8,1,X", kFixed},
      {"30,n,8,1", kFixed},
      {"9600,n,9,1", kFixed},
      {"300,n,4,2", {300, 8, VI_ASRL_STOP_TWO, VI_ASRL_PAR_NONE, VI_ASRL_FLOW_NONE}},
      {"9600,n,8,1.0", kFixed},
      {"9600,n,8,1.25", kFixed},
      {"fast", kFixed},
      {"57600", kFixed},
      {"57600,e,7", kFixed},
      {"", kFixed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text);
    w32test::SetRegistryValue(kPortsKey, "COM1:", c.text);
    EXPECT_EQ(DefaultsOf(platform_, "COM1"), c.expected) << c.text;
  }
}

TEST_F(Platform, APortWithoutAValueHasTheFixedDefaults) {
  w32test::SetRegistryValue(kPortsKey, "COM1:", "19200,e,7,2,x");
  EXPECT_EQ(DefaultsOf(platform_, "COM2"), kFixed);
  StdPortPlatform plain;
  EXPECT_EQ(DefaultsOf(plain, "COM1"), kFixed);
  w32test::RemoveRegistryKey(kPortsKey);
  EXPECT_EQ(DefaultsOf(platform_, "COM1"), kFixed);
}

TEST_F(Platform, TheOverlayFileGivesThePortDefaults) {
  testenv::WriteFile(testenv::RegistryPath(),
                     "[HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Ports]\n"
                     "\"LPT1:\"=\"2400,o,7,2,p\"\n");
  EXPECT_EQ(DefaultsOf(platform_, "LPT1"),
            (Defaults{2400, 7, VI_ASRL_STOP_TWO, VI_ASRL_PAR_ODD, VI_ASRL_FLOW_RTS_CTS}));
}

}  // namespace
