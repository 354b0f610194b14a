// Network ports against a scripted port server: addresses and names, opens
// that fail, the comm functions as com port control requests, modem-line
// and line-state notifications, refused settings, and hostile input that
// must end the connection without harm.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "posix/device_namespace.h"
#include "posix/net_address.h"
#include "registry_test_api.h"
#include "scripted_port_server.h"
#include "w32.h"

namespace {

using namespace w32;
using testenv::ScriptedPortServer;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kPorts = "HKLM\\SOFTWARE\\Tessel\\Ports";
constexpr const char* kName = "\\\\.\\NET1";
const std::string kIac = "\xFF";

HANDLE OpenMapped(const std::string& url) {
  w32test::SetRegistryValue(kPorts, "NET1", url);
  return CreateFileA(kName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

void BoundReads(HANDLE port) {
  COMMTIMEOUTS timeouts{};
  timeouts.ReadTotalTimeoutConstant = 5000;
  ASSERT_TRUE(SetCommTimeouts(port, &timeouts));
}

// Everything readable until the read fails; `error` is why it failed (0:
// it did not within the bound).
std::string ReadUntilFailure(HANDLE port, DWORD& error) {
  std::string got;
  error = 0;
  for (int i = 0; i < 100; ++i) {
    char buffer[256];
    DWORD done = 0;
    if (!ReadFile(port, buffer, sizeof buffer, &done, nullptr)) {
      error = GetLastError();
      break;
    }
    if (done == 0) break;
    got.append(buffer, done);
  }
  return got;
}

DWORD WaitForEvents(HANDLE port) {
  DWORD events = 0;
  return WaitCommEvent(port, &events, nullptr) ? events : 0;
}

TEST(NetAddress, MappingsParse) {
  struct Case {
    const char* mapping;
    std::optional<w32::posix::NetAddress> address;
  };
  const Case cases[] = {
      {"rfc2217://127.0.0.1:2000", w32::posix::NetAddress{true, "127.0.0.1", "2000"}},
      {"tcp://lab-pc.example:65535", w32::posix::NetAddress{false, "lab-pc.example", "65535"}},
      {"RFC2217://[::1]:7000", w32::posix::NetAddress{true, "::1", "7000"}},
      {"rfc2217://host", std::nullopt},
      {"rfc2217://:2000", std::nullopt},
      {"rfc2217://host:0", std::nullopt},
      {"rfc2217://host:65536", std::nullopt},
      {"rfc2217://host:02000", std::nullopt},
      {"rfc2217://host:20x0", std::nullopt},
      {"rfc2217://::1:7000", std::nullopt},
      {"tcp://ho st:2000", std::nullopt},
      {"tcp://host/x:2000", std::nullopt},
      {"udp://host:2000", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mapping);
    EXPECT_EQ(w32::posix::ParseNetAddress(c.mapping), c.address);
  }
}

TEST(NetAddress, NetworkMappingsNameNetworkDevices) {
  w32test::SetRegistryValue(kPorts, "COM3", "rfc2217://10.0.0.5:4001");
  w32test::SetRegistryValue(kPorts, "COM4", "TCP://10.0.0.5:4002");
  w32test::SetRegistryValue(kPorts, "COM5", "tcp:/10.0.0.5");
  using w32::posix::DeviceTarget;
  EXPECT_EQ(w32::posix::ResolveDeviceName("\\\\.\\COM3"),
            (DeviceTarget{DeviceTarget::Kind::Network, "rfc2217://10.0.0.5:4001"}));
  EXPECT_EQ(w32::posix::ResolveDeviceName("COM4"),
            (DeviceTarget{DeviceTarget::Kind::Network, "TCP://10.0.0.5:4002"}));
  EXPECT_EQ(w32::posix::ResolveDeviceName("COM5"),
            (DeviceTarget{DeviceTarget::Kind::Path, "/dev/tcp:/10.0.0.5", "", true}))
      << "a mapping that is no network address names a path, and names it explicitly";
  w32test::ResetRegistry();
}

// A port mapped to a port server is one of the machine's serial ports: the
// device map lists it, and the Ports class describes it by the server.
TEST(NetAddress, MappedNetworkPortsAreListedAndDescribedByTheirServer) {
  w32test::SetRegistryValue(kPorts, "COM3", "rfc2217://10.0.0.5:4001");
  w32test::SetRegistryValue(kPorts, "COM4", "tcp://lab-host:5000");
  w32test::SetRegistryValue(kPorts, "COM5", "/dev/ttyUSB0");
  HKEY map = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &map),
            ERROR_SUCCESS);
  char name[64] = {};
  DWORD size = sizeof name;
  ASSERT_EQ(RegQueryValueExA(map, "\\Device\\Net\\COM3", nullptr, nullptr,
                             reinterpret_cast<BYTE*>(name), &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(name, "COM3");
  size = sizeof name;
  EXPECT_NE(RegQueryValueExA(map, "\\Device\\Net\\COM5", nullptr, nullptr,
                             reinterpret_cast<BYTE*>(name), &size),
            ERROR_SUCCESS)
      << "a mapping to a terminal is no network port";
  RegCloseKey(map);

  HDEVINFO list = SetupDiGetClassDevsA(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
  ASSERT_NE(list, INVALID_HANDLE_VALUE);
  std::vector<std::string> names;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(list, i, &device); ++i) {
    char friendly[128] = {};
    if (SetupDiGetDeviceRegistryPropertyA(list, &device, SPDRP_FRIENDLYNAME, nullptr,
                                          reinterpret_cast<BYTE*>(friendly), sizeof friendly,
                                          nullptr)) {
      names.emplace_back(friendly);
    }
  }
  SetupDiDestroyDeviceInfoList(list);
  EXPECT_EQ(names, (std::vector<std::string>{"RFC 2217 port 10.0.0.5:4001 (COM3)",
                                             "Network port lab-host:5000 (COM4)"}));
  w32test::ResetRegistry();
}

// A server that has just let its last client go turns the next one away
// for a moment; the open tries again instead of failing at once.
TEST(NetPortOpen, AServerStillLettingItsLastClientGoIsAskedAgain) {
  ScriptedPortServer server(ScriptedPortServer::Manner::ClosesFirst);
  const HANDLE port = OpenMapped(server.Url());
  ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
  DCB dcb{};
  EXPECT_TRUE(GetCommState(port, &dcb));
  EXPECT_EQ(dcb.BaudRate, 9600u) << "negotiated with the second connection";
  CloseHandle(port);
  w32test::ResetRegistry();
}

// Each says what went wrong: a server that breaks the protocol before the
// negotiation ends is not taken for one still letting its last client go.
TEST(NetPortOpen, ServersThatDoNotTakePartFailTheOpen) {
  using Manner = ScriptedPortServer::Manner;
  struct Case {
    const char* name;
    Manner manner;
    std::string greeting;
    const char* reason;
  };
  const Case cases[] = {
      {"silent", Manner::Silent, "", "does not answer"},
      {"refuses the option", Manner::RefusesComPort, "", "tcp://"},
      {"closes mid-negotiation", Manner::ClosesAtOffer, "",
       "closed the connection during negotiation (it said: Port already in use)"},
      {"endless subnegotiation", Manner::Silent, kIac + "\xFA\x2C" + std::string(5000, 'y'),
       ": the server sent a subnegotiation longer than 64 bytes during negotiation"},
      {"unknown command", Manner::Cooperative, kIac + "\x10",
       ": the server sent an unknown Telnet command during negotiation"},
      {"command inside a subnegotiation", Manner::Cooperative,
       kIac + "\xFA\x2C\x6A" + kIac + "\xFB",
       ": the server sent a Telnet command inside a subnegotiation during negotiation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPortServer server(c.manner, c.greeting);
    testing::internal::CaptureStderr();
    EXPECT_EQ(OpenMapped(server.Url()), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(server.Url()), std::string::npos) << said;
    EXPECT_NE(said.find(c.reason), std::string::npos) << said;
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(OpenMapped("rfc2217://no-such-host.invalid:2000"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("resolve"), std::string::npos);
  w32test::ResetRegistry();
}

class NetPort : public testing::Test {
 protected:
  void SetUp() override {
    port_ = OpenMapped(server_.Url());
    ASSERT_NE(port_, INVALID_HANDLE_VALUE);
    BoundReads(port_);
  }
  void TearDown() override {
    if (port_ != INVALID_HANDLE_VALUE) CloseHandle(port_);
    w32test::ResetRegistry();
  }

  ScriptedPortServer server_;
  HANDLE port_ = INVALID_HANDLE_VALUE;
};

TEST_F(NetPort, CommFunctionsBecomeComPortRequests) {
  DCB dcb{};
  ASSERT_TRUE(GetCommState(port_, &dcb));
  EXPECT_EQ(dcb.BaudRate, 9600u) << "what the server reported at open";
  dcb.BaudRate = 123457;
  dcb.ByteSize = 7;
  dcb.Parity = MARKPARITY;
  dcb.StopBits = TWOSTOPBITS;
  dcb.fOutxCtsFlow = 1;
  dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
  ASSERT_TRUE(SetCommState(port_, &dcb));
  const std::vector<std::pair<int, Bytes>> requests = {
      {1, {0x00, 0x01, 0xE2, 0x41}}, {2, {7}}, {3, {4}}, {4, {2}}, {5, {3}}, {5, {16}}};
  for (const auto& [command, value] : requests) {
    SCOPED_TRACE(command);
    EXPECT_TRUE(server_.AwaitRequest(command, value));
  }
  DCB back{};
  ASSERT_TRUE(GetCommState(port_, &back));
  EXPECT_EQ(back.BaudRate, 123457u);
  EXPECT_EQ(back.ByteSize, 7);
  EXPECT_EQ(back.Parity, MARKPARITY);
  EXPECT_EQ(back.StopBits, TWOSTOPBITS);
  EXPECT_TRUE(back.fOutxCtsFlow);

  const std::vector<std::pair<DWORD, Bytes>> escapes = {
      {SETBREAK, {5}}, {CLRBREAK, {6}}, {CLRDTR, {9}}, {SETDTR, {8}}};
  for (const auto& [function, value] : escapes) {
    SCOPED_TRACE(function);
    EXPECT_TRUE(EscapeCommFunction(port_, function));
    EXPECT_TRUE(server_.AwaitRequest(5, value));
  }
  EXPECT_TRUE(PurgeComm(port_, PURGE_RXCLEAR | PURGE_TXCLEAR));
  EXPECT_TRUE(server_.AwaitRequest(12, {3}));
}

TEST_F(NetPort, ARefusedSettingLeavesEverythingAsItWas) {
  server_.AnswerWith(3, {1});  // parity stays none
  DCB before{};
  ASSERT_TRUE(GetCommState(port_, &before));
  DCB dcb = before;
  dcb.BaudRate = 19200;
  dcb.Parity = EVENPARITY;
  EXPECT_FALSE(SetCommState(port_, &dcb));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(server_.AwaitRequest(1, {0x00, 0x00, 0x4B, 0x00}));
  EXPECT_TRUE(server_.AwaitRequest(1, {0x00, 0x00, 0x25, 0x80})) << "the rate is set back";
  DCB after{};
  ASSERT_TRUE(GetCommState(port_, &after));
  EXPECT_EQ(after.BaudRate, before.BaudRate);
  EXPECT_EQ(after.Parity, before.Parity);
}

TEST_F(NetPort, ModemStateNotificationsAreTheModemLines) {
  ASSERT_TRUE(SetCommMask(port_, EV_CTS | EV_DSR | EV_RLSD | EV_RING));
  const std::vector<std::pair<std::uint8_t, DWORD>> steps = {
      {0x30, MS_CTS_ON | MS_DSR_ON},
      {0xB1, MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON},
      {0x40, MS_RING_ON}};
  DWORD lines = 0;
  for (const auto& [state, expected] : steps) {
    SCOPED_TRACE(state);
    ASSERT_TRUE(server_.SendComPort(7, {state}));
    EXPECT_NE(WaitForEvents(port_), 0u);
    ASSERT_TRUE(GetCommModemStatus(port_, &lines));
    EXPECT_EQ(lines, expected);
  }
}

TEST_F(NetPort, LineStateNotificationsAreLineErrorsAndBreaks) {
  ASSERT_TRUE(SetCommMask(port_, EV_ERR | EV_BREAK));
  ASSERT_TRUE(server_.SendComPort(6, {0x0E}));
  EXPECT_EQ(WaitForEvents(port_), static_cast<DWORD>(EV_ERR));
  DWORD errors = 0;
  ASSERT_TRUE(ClearCommError(port_, &errors, nullptr));
  EXPECT_EQ(errors, static_cast<DWORD>(CE_FRAME | CE_RXPARITY | CE_OVERRUN));
  ASSERT_TRUE(server_.Send("ab" + kIac + "\xFA\x2C\x6A\x10" + kIac + "\xF0" + "cd"));
  EXPECT_EQ(WaitForEvents(port_) & EV_BREAK, static_cast<DWORD>(EV_BREAK));
  char buffer[4] = {};
  DWORD done = 0;
  EXPECT_TRUE(ReadFile(port_, buffer, 4, &done, nullptr));
  EXPECT_EQ(std::string(buffer, done), "abcd");
  ASSERT_TRUE(ClearCommError(port_, &errors, nullptr));
  EXPECT_EQ(errors, static_cast<DWORD>(CE_BREAK));
}

TEST_F(NetPort, EscapedBytesSurviveEverySplit) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(port_, all.data(), 256, &done, nullptr));
  EXPECT_EQ(server_.AwaitData(256), all);
  // An IAC at the end of one segment and its partner in the next.
  ASSERT_TRUE(server_.Send("A" + kIac));
  char buffer[4] = {};
  ASSERT_TRUE(ReadFile(port_, buffer, 1, &done, nullptr));
  EXPECT_EQ(std::string(buffer, done), "A");
  ASSERT_TRUE(server_.Send(kIac + "B"));
  ASSERT_TRUE(ReadFile(port_, buffer, 2, &done, nullptr));
  EXPECT_EQ(std::string(buffer, done), kIac + "B");
}

TEST_F(NetPort, HostileInputEndsTheConnection) {
  struct Case {
    const char* name;
    std::string script;
    std::string dataFirst;
    bool close;
  };
  const Case cases[] = {
      {"endless subnegotiation", "x" + kIac + "\xFA\x2C" + std::string(5000, 'y'), "x", false},
      {"unknown command", "x" + kIac + "\x10", "x", false},
      {"command inside a subnegotiation", kIac + "\xFA\x2C\x6A" + kIac + "\xFB", "", false},
      {"truncated subnegotiation, then closed", kIac + "\xFA\x2C\x65\x00\x00", "", true},
      {"IAC at the end, then closed", "abc" + kIac, "abc", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPortServer server;
    const HANDLE port = OpenMapped(server.Url());
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    BoundReads(port);
    ASSERT_TRUE(server.Send(c.script));
    if (c.close) server.Close();
    DWORD error = 0;
    EXPECT_EQ(ReadUntilFailure(port, error), c.dataFirst);
    EXPECT_EQ(error, ERROR_ACCESS_DENIED);
    DWORD done = 0;
    EXPECT_FALSE(WriteFile(port, "z", 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(port);
  }
}

TEST_F(NetPort, GarbageNeverHarms) {
  std::string garbage;
  std::uint32_t seed = 12345;
  for (int i = 0; i < 20000; ++i) {
    seed = seed * 1103515245u + 12345u;
    garbage += static_cast<char>(seed >> 24);
  }
  ASSERT_TRUE(server_.Send(garbage));
  server_.Close();
  DWORD error = 0;
  ReadUntilFailure(port_, error);
  EXPECT_EQ(error, ERROR_ACCESS_DENIED);
}

}  // namespace
