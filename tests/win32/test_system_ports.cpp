// The machine's ports as the registry's device maps and the device-setup
// functions describe them, against made-up sysfs trees: which ports count as
// present, what is said about each, and damaged trees.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fake_system.h"
#include "pty_pair.h"
#include "registry_test_api.h"
#include "test_env.h"
#include "w32.h"

namespace {

using namespace w32;
using Values = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kSerialMap = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
constexpr const char* kParallelMap = "HARDWARE\\DEVICEMAP\\PARALLEL PORTS";

const systest::UsbAdapter kFtdi{"ttyUSB0", "188:0",           "0403", "6001",
                                "A600XYZ", "FT232R USB UART", "FTDI", "ftdi_sio"};
const systest::UsbAdapter kAcm{"ttyACM0",     "166:0",   "2341",    "0043", "75830333",
                               "Arduino Uno", "Arduino", "cdc_acm", 2,      false};

// The string values of a key, in order; nothing when it cannot be opened.
std::optional<Values> StringValues(const char* subKey) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  Values values;
  char name[256];
  BYTE data[256];
  DWORD nameSize = sizeof name, dataSize = sizeof data, type = 0;
  for (DWORD i = 0;
       RegEnumValueA(key, i, name, &nameSize, nullptr, &type, data, &dataSize) == ERROR_SUCCESS;
       ++i, nameSize = sizeof name, dataSize = sizeof data) {
    EXPECT_EQ(type, REG_SZ) << name;
    values.emplace_back(name, reinterpret_cast<const char*>(data));
  }
  RegCloseKey(key);
  return values;
}

// Everything the other tests need: an onboard UART, placeholders, the
// console, a virtual terminal, an FTDI and an ACM adapter, a printer port.
class Machine : public testing::Test {
 protected:
  void SetUp() override {
    fake.AddUart(0, 4, "4:64");
    for (int i = 1; i <= 3; ++i) fake.AddUart(i, 0, "4:" + std::to_string(64 + i));
    fake.AddUart(4, 4, "4:68");
    fake.SetConsoles("tty0 ttyS4", {"ttyS4                -W- (EC p a)    4:68"});
    fake.AddVirtualTerminal("tty0", "4:0");
    fake.AddUsbAdapter(kFtdi);
    fake.AddUsbAdapter(kAcm);
    fake.AddSerialById("usb-FTDI_FT232R_USB_UART_A600XYZ-if00-port0", "ttyUSB0");
    fake.AddPrinter(0, "6:0");
  }
  void TearDown() override {
    w32test::ResetRegistry();
    testenv::WriteFile(testenv::RegistryPath(), "");
  }

  systest::FakeSystem fake;
};

const Values kPresentSerial{{"\\Device\\ttyACM0", "ttyACM0"},
                            {"\\Device\\ttyS0", "COM1"},
                            {"\\Device\\ttyUSB0", "ttyUSB0"}};

TEST_F(Machine, DeviceMapsListThePresentPortsOnly) {
  EXPECT_EQ(StringValues(kSerialMap), kPresentSerial);
  EXPECT_EQ(StringValues(kParallelMap), (Values{{"\\Device\\lp0", "\\DosDevices\\LPT1"}}));
}

TEST(DeviceMaps, EitherConsoleListKeepsTheConsoleOut) {
  struct Case {
    const char* name;
    std::string active;
    std::vector<std::string> procLines;
  };
  const Case cases[] = {
      {"kernel console list", "tty0", {"ttyS1                -W- (EC p a)    4:65"}},
      {"active console names", "tty0 ttyS1", {}},
      {"both", "ttyS1", {"ttyS1                -W- (EC p a)    4:65"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    systest::FakeSystem fake;
    fake.AddUart(0, 4, "4:64");
    fake.AddUart(1, 4, "4:65");
    fake.SetConsoles(c.active, c.procLines);
    EXPECT_EQ(StringValues(kSerialMap), (Values{{"\\Device\\ttyS0", "COM1"}}));
  }
}

TEST(DeviceMaps, ExistEmptyWithoutPortsAndNotAtAllWithoutSysfs) {
  EXPECT_EQ(StringValues(kSerialMap), std::nullopt);
  EXPECT_EQ(StringValues(kParallelMap), std::nullopt);
  systest::FakeSystem fake;
  EXPECT_EQ(StringValues(kSerialMap), Values{});
  EXPECT_EQ(StringValues(kParallelMap), Values{});
}

TEST_F(Machine, DeviceMapsFollowPortsComingAndGoing) {
  EXPECT_EQ(StringValues(kSerialMap), kPresentSerial);
  fake.AddUsbAdapter(
      {"ttyUSB1", "188:1", "067b", "2303", "", "USB-Serial Controller", "Prolific", "pl2303"});
  Values more = kPresentSerial;
  more.emplace_back("\\Device\\ttyUSB1", "ttyUSB1");
  EXPECT_EQ(StringValues(kSerialMap), more);
  std::remove(fake.Sys("class/tty/ttyUSB1").c_str());
  std::remove(fake.Sys("class/tty/ttyACM0").c_str());
  EXPECT_EQ(StringValues(kSerialMap),
            (Values{{"\\Device\\ttyS0", "COM1"}, {"\\Device\\ttyUSB0", "ttyUSB0"}}));
}

TEST_F(Machine, OverlayAndTestChangesLieOverTheSystemsPart) {
  testenv::WriteFile(testenv::RegistryPath(),
                     "[HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n"
                     "\"\\\\Device\\\\ttyS0\"=\"COM5\"\n"
                     "\"\\\\Device\\\\Bench\"=\"CNCA0\"\n");
  EXPECT_EQ(StringValues(kSerialMap), (Values{{"\\Device\\ttyACM0", "ttyACM0"},
                                              {"\\Device\\ttyS0", "COM5"},
                                              {"\\Device\\ttyUSB0", "ttyUSB0"},
                                              {"\\Device\\Bench", "CNCA0"}}));
  w32test::RemoveRegistryKey("HKLM\\HARDWARE\\DEVICEMAP\\PARALLEL PORTS");
  w32test::RemoveRegistryValue("HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM", "\\Device\\ttyUSB0");
  EXPECT_EQ(StringValues(kParallelMap), std::nullopt);
  EXPECT_EQ(StringValues(kSerialMap), (Values{{"\\Device\\ttyACM0", "ttyACM0"},
                                              {"\\Device\\ttyS0", "COM5"},
                                              {"\\Device\\Bench", "CNCA0"}}));
  TearDown();
  EXPECT_EQ(StringValues(kSerialMap), kPresentSerial);
}

TEST_F(Machine, ReadersSeeWholeReadingsWhilePortsComeAndGo) {
  // An adapter that is plugged in and out while others read.
  fake.AddUsbAdapter({"ttyUSB1", "188:1", "067b", "2303", "", "", "", "pl2303"});
  const std::string link = fake.Sys("class/tty/ttyUSB1");
  const std::string plugged = std::filesystem::read_symlink(link);
  Values more = kPresentSerial;
  more.emplace_back("\\Device\\ttyUSB1", "ttyUSB1");
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0}, reads{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!done) {
        const auto values = StringValues(kSerialMap);
        if (values != kPresentSerial && values != more) ++wrong;
        HDEVINFO list = SetupDiGetClassDevsA(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
        if (list == INVALID_HANDLE_VALUE || !SetupDiDestroyDeviceInfoList(list)) ++wrong;
        ++reads;
      }
    });
  }
  while (reads < 400) {
    std::remove(link.c_str());
    std::filesystem::create_symlink(plugged, link);
  }
  done = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(StringValues(kSerialMap), more);
}

// The friendly name and hardware key's port name of each device of the
// Ports class, in order.
Values PortsClassDevices() {
  Values devices;
  HDEVINFO list = SetupDiGetClassDevsA(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
  EXPECT_NE(list, INVALID_HANDLE_VALUE);
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(list, i, &device); ++i) {
    char friendly[256] = {};
    char portName[256] = {};
    DWORD size = sizeof portName;
    EXPECT_TRUE(SetupDiGetDeviceRegistryPropertyA(list, &device, SPDRP_FRIENDLYNAME, nullptr,
                                                  reinterpret_cast<BYTE*>(friendly),
                                                  sizeof friendly, nullptr));
    const HKEY key = SetupDiOpenDevRegKey(list, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    EXPECT_NE(key, reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE));
    EXPECT_EQ(RegQueryValueExA(key, "PortName", nullptr, nullptr, reinterpret_cast<BYTE*>(portName),
                               &size),
              ERROR_SUCCESS);
    RegCloseKey(key);
    devices.emplace_back(friendly, portName);
  }
  SetupDiDestroyDeviceInfoList(list);
  return devices;
}

std::string DeviceNumber(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return std::to_string(major(status.st_rdev)) + ":" + std::to_string(minor(status.st_rdev));
}

// Whatever a mapping names, its name is a port beside the present ones: a
// network port does not hide the simulated device and the pty mapped before
// it.  A path to a present port names that port; a path to nothing, or to
// no terminal, is no port, and a pty is one only while it lasts.
TEST_F(Machine, EveryMappingIsAPortOfTheMachine) {
  ptytest::PtyPair pty;
  ptytest::PtyPair adapterPty;
  ASSERT_TRUE(pty.Ok() && adapterPty.Ok());
  fake.SetTtyDrivers(testenv::ReadFile("/proc/tty/drivers"));
  // An adapter whose device is the second pty, so that a path can lead to it.
  fake.AddUsbAdapter({"ttyUSB1", DeviceNumber(adapterPty.SlavePath()), "067b", "2303", "P1",
                      "USB-Serial Controller", "Prolific", "pl2303"});
  const std::string ptyName = pty.SlavePath().substr(std::string("/dev/").size());
  const Values mappings{{"COM7", "sim:scpi"},
                        {"COM9", pty.SlavePath()},
                        {"COM6", "rfc2217://127.0.0.1:3001"},
                        {"COM3", adapterPty.SlavePath()},
                        {"ttyUSB0", "sim:loopback"},
                        {"COM12", testenv::Dir() + "/no-such-tty"},
                        {"COM13", "/dev/null"},
                        {"COM14", pty.SlavePath()}};
  std::string overlay = "[HKLM\\SOFTWARE\\Tessel\\Ports]\n";
  for (const auto& [name, target] : mappings) overlay += "\"" + name + "\"=\"" + target + "\"\n";
  testenv::WriteFile(testenv::RegistryPath(), overlay);
  Values serial{{"\\Device\\ttyACM0", "ttyACM0"}, {"\\Device\\ttyS0", "COM1"},
                {"\\Device\\ttyUSB0", "ttyUSB0"}, {"\\Device\\ttyUSB1", "COM3"},
                {"\\Device\\Sim\\COM7", "COM7"},  {"\\Device\\" + ptyName, "COM9"},
                {"\\Device\\Net\\COM6", "COM6"}};
  EXPECT_EQ(StringValues(kSerialMap), serial);
  EXPECT_EQ(PortsClassDevices(), (Values{{"Arduino Uno (ttyACM0)", "ttyACM0"},
                                         {"Serial port (COM1)", "COM1"},
                                         {"FT232R USB UART (ttyUSB0)", "ttyUSB0"},
                                         {"USB-Serial Controller (COM3)", "COM3"},
                                         {"Printer port (LPT1)", "LPT1"},
                                         {"Simulated device sim:scpi (COM7)", "COM7"},
                                         {"Pseudo-terminal " + pty.SlavePath() + " (COM9)", "COM9"},
                                         {"RFC 2217 port 127.0.0.1:3001 (COM6)", "COM6"}}));

  pty.CloseMaster();
  serial.erase(serial.begin() + 5);
  EXPECT_EQ(StringValues(kSerialMap), serial) << "the pty is gone";
}

// Damage of every kind beside the good ports: each is read without a hang
// or a crash, and the good ports are still there.
TEST_F(Machine, DamagedTreesAreReadSafely) {
  // Links that lead nowhere, to themselves, or round in a circle.
  fake.Link("sys/class/tty/ttyUSB7", "../../devices/nowhere/ttyUSB7");
  fake.Link("sys/class/tty/ttyUSB8", "ttyUSB8");
  fake.Link("sys/class/tty/ttyX1", "ttyX2");
  fake.Link("sys/class/tty/ttyX2", "ttyX1");
  // Terminals below devices/odd/tty, their device link leading to `device`.
  const auto odd = [&](const std::string& name, const char* device) {
    fake.Link("sys/devices/odd/tty/" + name + "/device", device);
    fake.Link("sys/class/tty/" + name, "../../devices/odd/tty/" + name);
    return "sys/devices/odd/tty/" + name + "/";
  };
  fake.Write(odd("ttyS9", "device") + "dev", "4:73");
  // A device number that is a FIFO, one that is text, an attribute of 1 MiB.
  fake.Write(odd("ttyS10", "..") + "type", "4");
  ASSERT_EQ(mkfifo(fake.Sys("devices/odd/tty/ttyS10/dev").c_str(), 0600), 0);
  fake.Write(odd("ttyS11", "..") + "dev", "four:seventy-five");
  fake.Write(odd("ttyS12", "..") + "dev", "4:76");
  fake.Write("sys/devices/odd/tty/ttyS12/type", std::string(1 << 20, '0'));
  // Console lists and by-id links that make no sense.
  fake.SetConsoles("../../ttyS0 ttyNone", {"garbage", "", "ttyS4 -W- 4:68:1", "x 99999999999:1"});
  fake.Link("dev/serial/by-id/loop", "loop");
  fake.Link("dev/serial/by-id/up", "..");
  Values expected = kPresentSerial;
  // Without a readable type the driver has not said "no UART".
  expected.insert(expected.begin() + 2, {"\\Device\\ttyS12", "COM13"});
  expected.insert(expected.begin() + 2, {"\\Device\\ttyS4", "COM5"});
  EXPECT_EQ(StringValues(kSerialMap), expected);
}

}  // namespace
