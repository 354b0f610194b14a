// What hardware a port is: the Ports class of the device setup, the board
// driver's parameters, the NT 4.0 serial driver's parameters, and the
// description made from the display name.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device_setup_in_process.h"
#include "fake_system.h"
#include "platform/port_platform.h"
#include "port/port_entry.h"
#include "registry_test_api.h"
#include "system_test_api.h"
#include "test_config_fixture.h"

namespace {

// Plugs made-up adapters into a fake system, writes values to a fake registry and asks a
// Win32PortPlatform what a port is. Identify gathers the status and the answers into one Identity,
// which a test can compare whole. The device setup answers first, and the board driver's
// parameters step in when it has no such port or cannot be loaded; on NT 4.0 the serial driver's
// parameters replace both. The fixture resets registry and system version before and after a test,
// since neither belongs to the test object.
constexpr const char* kAdapterKey =
    "HKLM\\SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_0403&PID_6001\\A1\\Device Parameters";
constexpr const char* kBoardParameters =
    "HKLM\\System\\CurrentControlSet\\Services\\Quellan\\Parameters";
constexpr const char* kSerialParameters =
    "HKLM\\System\\CurrentControlSet\\Services\\Serial\\Parameters";

// The 0403, 6001 and A1 given here are also parts of the path in kAdapterKey. If one changed
// without the other, the board type and port name a test writes would no longer reach this
// adapter.
systest::UsbAdapter Adapter(const std::string& product, const std::string& driver) {
  return {"ttyUSB0", "188:0", "0403", "6001", "A1", product, "Maker", driver};
}

// The defaulted comparison takes in every member, so an expected value also pins what a failed
// call leaves in its outputs.
struct Identity {
  ViStatus status;
  ViUInt16 found;
  ViUInt32 interfaceKind;
  ViUInt32 isBoardPort;
  std::string description;
  bool operator==(const Identity&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Identity& i) {
  return out << std::hex << i.status << std::dec << " found " << i.found << " kind "
             << i.interfaceKind << " board " << i.isBoardPort << " '" << i.description << "'";
}

class Identification : public ConfigTest {
 protected:
  Identification() {
    setuptest::Install(core_);
    w32test::ResetRegistry();
    w32test::ResetSystemVersion();
  }
  ~Identification() override {
    w32test::ResetRegistry();
    w32test::ResetSystemVersion();
  }

  // The old system is destroyed before the new one is built. Assigning alone would build the new
  // one first, and two would be alive for a moment.
  void Plug(const systest::UsbAdapter& adapter) {
    machine_.reset();
    machine_ = std::make_unique<systest::FakeSystem>();
    machine_->AddUart(1, 4, "4:65");
    machine_->AddUsbAdapter(adapter);
  }

  // found starts at 7 and the description at "untouched", which no test expects back, so an output
  // the call did not write shows up in the comparison.
  Identity Identify(const char* deviceName, Win32PortPlatform& platform) {
    Identity i{0, 7, kInterfaceRs232, 0, ""};
    char description[256] = "untouched";
    i.status = platform.IdentifyHardware(deviceName, &i.found, &i.interfaceKind, &i.isBoardPort,
                                         description);
    i.description = description;
    return i;
  }

  std::unique_ptr<systest::FakeSystem> machine_;
};

TEST_F(Identification, PortsOfTheDeviceSetup) {
  struct Case {
    const char* what;
    systest::UsbAdapter adapter;
    std::optional<w32::DWORD> boardType;
    std::optional<std::string> portName;  // in the place of the hardware key's own
    Identity expected;
  };
  // Board type and name are weighed together: 0x12 gives RS-485, 0x02 gives RS-232, but a name
  // with 485 in it turns even 0x02 into RS-485. The digits count in RS485 and not in 14853, where
  // they are part of a longer number. A board type, such a name or one of the two board services
  // makes the port a board port.
  const std::vector<Case> cases = {
      {"an ordinary port",
       Adapter("Communications Port", "ftdi_sio"),
       {},
       {},
       {VI_SUCCESS, 1, kInterfaceRs232, 0, "ttyUSB0 - Communications Port"}},
      {"an RS-485 board type",
       Adapter("Communications Port", "ftdi_sio"),
       0x12,
       {},
       {VI_SUCCESS, 1, kInterfaceRs485, 1, "ttyUSB0 - Communications Port"}},
      {"an RS-232 board type",
       Adapter("Communications Port", "ftdi_sio"),
       0x02,
       {},
       {VI_SUCCESS, 1, kInterfaceRs232, 1, "ttyUSB0 - Communications Port"}},
      {"an RS-232 board type with 485 in its name",
       Adapter("RS-485 Port", "ftdi_sio"),
       0x02,
       {},
       {VI_SUCCESS, 1, kInterfaceRs485, 1, "ttyUSB0 - RS-485 Port"}},
      {"no board type and 485 in its name",
       Adapter("RS-485 Port", "ftdi_sio"),
       {},
       {},
       {VI_SUCCESS, 1, kInterfaceRs485, 1, "ttyUSB0 - RS-485 Port"}},
      {"485 right after letters in its name",
       Adapter("RS485 Port", "ftdi_sio"),
       {},
       {},
       {VI_SUCCESS, 1, kInterfaceRs485, 1, "ttyUSB0 - RS485 Port"}},
      {"485 among the digits of a number in its name",
       Adapter("Bridge 14853", "ftdi_sio"),
       {},
       {},
       {VI_SUCCESS, 1, kInterfaceRs232, 0, "ttyUSB0 - Bridge 14853"}},
      {"the board driver's service in capitals",
       Adapter("Board Port", "DORVAK03"),
       {},
       {},
       {VI_SUCCESS, 1, kInterfaceRs232, 1, "ttyUSB0 - Board Port"}},
      {"the USB board driver's service in small letters",
       Adapter("Board Port", "travusb"),
       {},
       {},
       {VI_SUCCESS, 1, kInterfaceRs232, 1, "ttyUSB0 - Board Port"}},
      {"another driver's service",
       Adapter("Board Port", "dorvak04"),
       {},
       {},
       {VI_SUCCESS, 1, kInterfaceRs232, 0, "ttyUSB0 - Board Port"}},
      // The display name was taken before the port name told the device
      // apart; nothing found leaves it unformatted.
      {"a port name in other letters is another port",
       Adapter("Communications Port", "ftdi_sio"),
       {},
       "TTYUSB0",
       {VI_ERROR_RSRC_NFOUND, 0, kInterfaceRs232, 0, "Communications Port (ttyUSB0)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Must come before this case writes its values, so that a board type or port name of the case
    // before does not carry over.
    w32test::ResetRegistry();
    Plug(c.adapter);
    if (c.boardType) w32test::SetRegistryValue(kAdapterKey, "OrvBoardType", *c.boardType);
    if (c.portName) w32test::SetRegistryValue(kAdapterKey, "PortName", *c.portName);
    Win32PortPlatform platform;
    EXPECT_EQ(Identify("ttyUSB0", platform), c.expected);
  }
}

// A network port is described by its server's address, whose digits say
// nothing of the line: a port number with 485 in it is no RS-485 port.
TEST_F(Identification, ANetworkPortIsNoRs485PortForTheDigitsOfItsAddress) {
  Plug(Adapter("Communications Port", "ftdi_sio"));
  w32test::SetRegistryValue("HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessel\\Ports", "COM6",
                            "rfc2217://127.0.0.1:34851");
  Win32PortPlatform platform;
  const Identity identity = Identify("COM6", platform);
  EXPECT_EQ(identity.status, VI_SUCCESS) << identity;
  EXPECT_EQ(identity.interfaceKind, kInterfaceRs232) << identity;
  // Makes sure the digits really are in the description; otherwise the check of the kind would
  // also hold for an address that never got there.
  EXPECT_NE(identity.description.find("127.0.0.1:34851"), std::string::npos) << identity;
}

// Port0 carries just a name, which is enough: COM7 is found, with an empty description and RS-232
// as its kind. COM8 is found in Port1, where 0x11 makes it an RS-485 board port and the tag comes
// out of the middle of its text. COM9 is in neither subkey, so it fails with found at 0.
TEST_F(Identification, ThePortOfNoDeviceGoesToTheBoardDriversParameters) {
  Plug(Adapter("Communications Port", "ftdi_sio"));
  w32test::SetRegistryValue(std::string(kBoardParameters) + "\\Port0", "DosDevices", "COM7");
  w32test::SetRegistryValue(std::string(kBoardParameters) + "\\Port1", "DosDevices", "COM8");
  w32test::SetRegistryValue(std::string(kBoardParameters) + "\\Port1", "BoardType", 0x11);
  w32test::SetRegistryValue(std::string(kBoardParameters) + "\\Port1", "OrvDeviceDesc",
                            "Octal board (COM8) line 2");
  Win32PortPlatform platform;
  EXPECT_EQ(Identify("COM8", platform),
            (Identity{VI_SUCCESS, 1, kInterfaceRs485, 1, "COM8 - Octal board line 2"}));
  EXPECT_EQ(Identify("COM7", platform), (Identity{VI_SUCCESS, 1, kInterfaceRs232, 0, ""}));
  EXPECT_EQ(Identify("COM9", platform),
            (Identity{VI_ERROR_RSRC_NFOUND, 0, kInterfaceRs232, 0, ""}));
}

TEST_F(Identification, NT4ReadsTheSerialDriversParameters) {
  Plug(Adapter("Communications Port", "ftdi_sio"));
  w32::OSVERSIONINFOA nt4{};
  nt4.dwMajorVersion = 4;
  nt4.dwBuildNumber = 1381;
  nt4.dwPlatformId = w32::VER_PLATFORM_WIN32_NT;
  w32test::SetSystemVersion(nt4);
  const std::string port = std::string(kSerialParameters) + "\\Serial1";
  w32test::SetRegistryValue(port, "DosDevices", "COM2");
  w32test::SetRegistryValue(port, "BoardType", 0x10);
  // There is no tag for COM2 in this text, yet its outer parentheses go, which gives "COM2 -
  // RS-485".
  w32test::SetRegistryValue(port, "OrvDeviceDesc", "(RS-485)");
  Win32PortPlatform platform;
  EXPECT_EQ(Identify("COM2", platform),
            (Identity{VI_SUCCESS, 1, kInterfaceRs485, 1, "COM2 - RS-485"}));
  // The device setup is not asked on that system, not even for a port it has.
  EXPECT_EQ(Identify("ttyUSB0", platform).status, VI_ERROR_RSRC_NFOUND);
  EXPECT_EQ(setuptest::loads, 0);
}

// Both sources know ttyUSB0, under different descriptions, so the text tells which one answered:
// "Board port" while loading is refused, "Communications Port" once it works. A refused load is
// not remembered, but a successful one is kept, so the count stays at 1.
TEST_F(Identification, ALibraryThatCannotBeLoadedIsTriedAgain) {
  Plug(Adapter("Communications Port", "ftdi_sio"));
  w32test::SetRegistryValue(std::string(kBoardParameters) + "\\Port0", "DosDevices", "ttyUSB0");
  w32test::SetRegistryValue(std::string(kBoardParameters) + "\\Port0", "OrvDeviceDesc",
                            "Board port");
  Win32PortPlatform platform;
  setuptest::refused = true;
  EXPECT_EQ(Identify("ttyUSB0", platform),
            (Identity{VI_SUCCESS, 1, kInterfaceRs232, 0, "ttyUSB0 - Board port"}));
  setuptest::refused = false;
  EXPECT_EQ(Identify("ttyUSB0", platform),
            (Identity{VI_SUCCESS, 1, kInterfaceRs232, 0, "ttyUSB0 - Communications Port"}));
  EXPECT_EQ(setuptest::loads, 1);
  Identify("ttyUSB0", platform);
  EXPECT_EQ(setuptest::loads, 1);
}

// FormatDescription works in place: the buffer brings the display name in and takes the
// description out. The first tag goes together with one space beside it, so two spaces after the
// tag stay two. Parentheses at the ends go as well, which is why "Twice (COM1) and (COM1)" loses
// its last one. A name that is nothing but the tag leaves the bare prefix.
TEST(FormatDescription, TakesTheTagOutOfTheDisplayName) {
  struct Case {
    const char* deviceName;
    const char* displayName;
    const char* description;
  };
  const std::vector<Case> cases = {
      {"COM1", "Communications Port (COM1)", "COM1 - Communications Port"},
      {"COM5", "(COM5) USB Serial", "COM5 - USB Serial"},
      {"COM9", "Serial port (COM9)", "COM9 - Serial port"},
      {"COM3", "Board A (COM3) Port 1", "COM3 - Board A Port 1"},
      {"COM3", "Board A(COM3) Port 1", "COM3 - Board A Port 1"},
      {"COM3", "Board A (COM3)  Port 1", "COM3 - Board A  Port 1"},
      {"COM2", "(RS-485)", "COM2 - RS-485"},
      {"COM1", "Plain name", "COM1 - Plain name"},
      {"COM1", "Twice (COM1) and (COM1)", "COM1 - Twice and (COM1"},
      {"COM1", "(COM1)", "COM1 - "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.displayName);
    char description[256];
    std::snprintf(description, sizeof description, "%s", c.displayName);
    FormatDescription(c.deviceName, description);
    EXPECT_STREQ(description, c.description);
  }
  // A name whose tag would not fit still gives a terminated description.
  const std::string longName(300, 'X');
  char description[256] = "Port";
  FormatDescription(longName.c_str(), description);
  // The 256 bytes hold 255 characters of the name and the terminator, so neither the separator nor
  // the old text "Port" is left.
  EXPECT_EQ(std::string(description), longName.substr(0, 255));
}

}  // namespace
