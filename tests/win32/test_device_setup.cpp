// The device-setup functions over the Ports class, against a made-up
// machine: one device per present port with its friendly name, driver and
// hardware key, buffers too small, and arguments that are wrong.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fake_system.h"
#include "test_env.h"
#include "waiting.h"
#include "w32.h"

namespace {

using namespace w32;

const systest::UsbAdapter kFtdi{"ttyUSB0", "188:0",           "0403", "6001",
                                "A600XYZ", "FT232R USB UART", "FTDI", "ftdi_sio"};
// No serial number, no product, no manufacturer.
const systest::UsbAdapter kBare{"ttyUSB1", "188:1", "1a86", "7523", "", "", "", "ch341"};
// The adapter whose instance name carries an interface part: the hardware key test looks for it
// under USB\VID_2341&PID_0043&MI_00\75830333.
const systest::UsbAdapter kAcm{"ttyACM0",     "166:0",   "2341",    "0043", "75830333",
                               "Arduino Uno", "Arduino", "cdc_acm", 2,      false};

// A device list, destroyed at scope exit.
class DeviceList {
 public:
  // The defaults ask for the present devices of the Ports class. Opening may fail: the handle is
  // then INVALID_HANDLE_VALUE, which callers check themselves and the destructor skips.
  explicit DeviceList(const GUID* guid = &GUID_DEVCLASS_PORTS, DWORD flags = DIGCF_PRESENT,
                      const char* enumerator = nullptr)
      : handle(SetupDiGetClassDevsA(guid, enumerator, nullptr, flags)) {}
  ~DeviceList() {
    if (handle != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(handle);
  }
  // The handle has one owner. A copy would destroy the same list a second time, which fails with
  // ERROR_INVALID_HANDLE.
  DeviceList(const DeviceList&) = delete;
  DeviceList& operator=(const DeviceList&) = delete;

  // Asks for index 0, 1, 2 and so on, using the number of records collected so far as the next
  // index, until the call fails. Only ERROR_NO_MORE_ITEMS is a proper end; any other error, such
  // as one from a bad handle, fails the test but still returns what was collected. The record's
  // cbSize has to be set before the first call, or the call is refused.
  std::vector<SP_DEVINFO_DATA> Devices() const {
    std::vector<SP_DEVINFO_DATA> devices;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    while (SetupDiEnumDeviceInfo(handle, static_cast<DWORD>(devices.size()), &device)) {
      devices.push_back(device);
    }
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    return devices;
  }

  // Gives std::nullopt on any failure and makes no further call, so the caller can read the reason
  // from GetLastError right after. Text that does not fit in 256 bytes with its terminator counts
  // as a failure too, which is why the test of long names calls the function directly.
  std::optional<std::string> Property(SP_DEVINFO_DATA& device, DWORD property) const {
    char text[256];
    DWORD type = REG_NONE;
    if (!SetupDiGetDeviceRegistryPropertyA(handle, &device, property, &type,
                                           reinterpret_cast<BYTE*>(text), sizeof text, nullptr)) {
      return std::nullopt;
    }
    EXPECT_EQ(type, REG_SZ);
    return std::string(text);
  }

  HDEVINFO handle;
};

// Takes over the key and closes it at scope exit. A failed SetupDiOpenDevRegKey gives
// INVALID_HANDLE_VALUE rather than null, so that is the value the destructor leaves alone.
struct HardwareKey {
  explicit HardwareKey(HKEY key) : key(key) {}
  ~HardwareKey() {
    if (key != reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE)) RegCloseKey(key);
  }
  std::optional<std::string> Text(const char* name) const {
    char text[256];
    DWORD size = sizeof text, type = REG_NONE;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) !=
        ERROR_SUCCESS) {
      return std::nullopt;
    }
    EXPECT_EQ(type, REG_SZ) << name;
    return std::string(text);
  }
  // The buffer holds exactly one DWORD. A longer value fails the query and comes back as
  // std::nullopt, like a missing one; a value that fits but has another type fails the test.
  std::optional<DWORD> Number(const char* name) const {
    DWORD number = 0, size = sizeof number, type = REG_NONE;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&number), &size) !=
        ERROR_SUCCESS) {
      return std::nullopt;
    }
    EXPECT_EQ(type, REG_DWORD) << name;
    return number;
  }
  HKEY key;
};

// Opens the device's hardware key, not its driver key, which is refused in
// WrongArgumentsAreRefused. The caller has to close the result, here by handing it to HardwareKey.
HKEY OpenHardwareKey(const DeviceList& list, SP_DEVINFO_DATA& device) {
  return SetupDiOpenDevRegKey(list.handle, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
}

class PortsClass : public testing::Test {
 protected:
  // Eight entries, of which five are to be listed. The second UART has 0 where the others have 4,
  // the third is the system console and tty1 is a virtual terminal; none of these three may appear
  // as a port.
  void SetUp() override {
    fake.AddUart(0, 4, "4:64");
    fake.AddUart(1, 0, "4:65");
    fake.AddUart(2, 4, "4:66");
    fake.SetConsoles("ttyS2", {"ttyS2                -W- (EC p a)    4:66"});
    fake.AddVirtualTerminal("tty1", "4:1");
    fake.AddUsbAdapter(kFtdi);
    fake.AddUsbAdapter(kBare);
    fake.AddUsbAdapter(kAcm);
    fake.AddSerialById("usb-FTDI_FT232R_USB_UART_A600XYZ-if00-port0", "ttyUSB0");
    fake.AddPrinter(0, "6:0");
  }
  // The overlay file is outside the fixture, so values a test wrote there, such as PortName COM7,
  // would otherwise remain for the next one.
  void TearDown() override { testenv::WriteFile(testenv::RegistryPath(), ""); }

  systest::FakeSystem fake;
};

TEST_F(PortsClass, OneDevicePerPresentPort) {
  struct Expected {
    const char* friendlyName;
    std::optional<std::string> service;
    const char* portName;
  };
  // The order is part of the expectation: it follows the kernel names, with ttyS0 shown as COM1,
  // and the printer comes last. Other tests rely on it when they take index 1 for the onboard
  // port, 2 for kFtdi and 3 for kBare. An adapter without a product name gets the general text
  // "USB serial port".
  const Expected expected[] = {
      {"Arduino Uno (ttyACM0)", "cdc_acm", "ttyACM0"},
      {"Serial port (COM1)", "serial", "COM1"},
      {"FT232R USB UART (ttyUSB0)", "ftdi_sio", "ttyUSB0"},
      {"USB serial port (ttyUSB1)", "ch341", "ttyUSB1"},
      {"Printer port (LPT1)", std::nullopt, "LPT1"},
  };
  DeviceList list;
  ASSERT_NE(list.handle, INVALID_HANDLE_VALUE);
  std::vector<SP_DEVINFO_DATA> devices = list.Devices();
  // Has to stop the test on a mismatch, because the loop and the checks after it index both lists.
  ASSERT_EQ(devices.size(), std::size(expected));
  for (std::size_t i = 0; i < devices.size(); ++i) {
    SCOPED_TRACE(expected[i].portName);
    EXPECT_EQ(devices[i].ClassGuid, GUID_DEVCLASS_PORTS);
    EXPECT_EQ(list.Property(devices[i], SPDRP_FRIENDLYNAME), expected[i].friendlyName);
    EXPECT_EQ(list.Property(devices[i], SPDRP_SERVICE), expected[i].service);
    EXPECT_EQ(list.Property(devices[i], SPDRP_CLASS), "Ports");
    const HardwareKey key(OpenHardwareKey(list, devices[i]));
    EXPECT_EQ(key.Text("PortName"), expected[i].portName);
  }
  EXPECT_EQ(list.Property(devices[2], SPDRP_DEVICEDESC), "FT232R USB UART");
  EXPECT_EQ(list.Property(devices[2], SPDRP_MFG), "FTDI");
  // A property the device lacks and a property number nobody knows give the same error. Each
  // GetLastError has to follow its own call directly, before another call can replace the code.
  EXPECT_EQ(list.Property(devices[3], SPDRP_MFG), std::nullopt);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
  EXPECT_EQ(list.Property(devices[2], 0x1234), std::nullopt);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
}

TEST_F(PortsClass, HardwareKeysHoldTheUsbIdentityAndOverlayValues) {
  // Written before the list is opened. One value is new and the other replaces a generated one:
  // PortName would be ttyUSB0 and has to read COM7. The dword is hexadecimal, so 00000012 is 0x12,
  // or 18.
  testenv::WriteFile(testenv::RegistryPath(),
                     "[HKLM\\SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_0403&PID_6001\\A600XYZ\\"
                     "Device Parameters]\n"
                     "\"OrvBoardType\"=dword:00000012\n"
                     "\"PortName\"=\"COM7\"\n");
  DeviceList list;
  std::vector<SP_DEVINFO_DATA> devices = list.Devices();
  ASSERT_EQ(devices.size(), 5u);
  const HardwareKey ftdi(OpenHardwareKey(list, devices[2]));
  EXPECT_EQ(ftdi.Number("VendorId"), 0x0403u);
  EXPECT_EQ(ftdi.Number("ProductId"), 0x6001u);
  EXPECT_EQ(ftdi.Text("SerialNumber"), "A600XYZ");
  EXPECT_EQ(ftdi.Text("SerialById"),
            "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A600XYZ-if00-port0");
  EXPECT_EQ(ftdi.Text("DevicePath"), "/dev/ttyUSB0");
  EXPECT_EQ(ftdi.Number("OrvBoardType"), 0x12u);
  EXPECT_EQ(ftdi.Text("PortName"), "COM7");

  // One device per interface of a composite device; one without a serial
  // number is known by where it is plugged in.
  const auto hardwareKeyExists = [](const std::string& instance) {
    HKEY key = nullptr;
    const std::string name = "SYSTEM\\CurrentControlSet\\Enum\\" + instance + "\\Device Parameters";
    const bool exists =
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, name.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS;
    RegCloseKey(key);
    return exists;
  };
  // The keys can also be reached by their plain registry path, without a device list. The vendor
  // and product in the path are in capitals, 1A86 for the 1a86 the adapter gives, and a port that
  // is not on USB sits under TTY with its kernel name.
  EXPECT_TRUE(hardwareKeyExists("USB\\VID_2341&PID_0043&MI_00\\75830333"));
  EXPECT_TRUE(hardwareKeyExists("USB\\VID_1A86&PID_7523\\1-2"));
  EXPECT_TRUE(hardwareKeyExists("TTY\\ttyS0"));
  const HardwareKey bare(OpenHardwareKey(list, devices[3]));
  EXPECT_EQ(bare.Number("VendorId"), 0x1a86u);
  // What the adapter leaves blank is absent from the key, not present as empty text.
  EXPECT_EQ(bare.Text("SerialNumber"), std::nullopt);
  EXPECT_EQ(bare.Text("SerialById"), std::nullopt);
  const HardwareKey onboard(OpenHardwareKey(list, devices[1]));
  EXPECT_EQ(onboard.Number("VendorId"), std::nullopt);
  EXPECT_EQ(onboard.Text("DevicePath"), "/dev/ttyS0");
}

// Every port that opens reads the device list, so opens in a burst share a
// scan; an adapter plugged in is listed at once after a search (which reads
// the device map afresh), and otherwise once the short reuse has passed.
TEST_F(PortsClass, AnAdapterPluggedInIsListed) {
  const std::size_t before = DeviceList().Devices().size();
  systest::UsbAdapter plugged = kBare;
  plugged.kernelName = "ttyUSB2";
  plugged.number = "188:2";
  fake.AddUsbAdapter(plugged);
  HKEY map = nullptr;
  // Opened only for its effect: this is the search that makes the next list read the devices
  // afresh. Without it the new adapter could be missing, as the list taken for the count before
  // may still be reused.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &map),
            ERROR_SUCCESS);
  RegCloseKey(map);
  EXPECT_EQ(DeviceList().Devices().size(), before + 1) << "after a search";

  plugged.kernelName = "ttyUSB3";
  plugged.number = "188:3";
  fake.AddUsbAdapter(plugged);
  // No search this time, so the wait has to outlast the reuse of the scan behind the previous
  // list.
  testenv::Pause(std::chrono::milliseconds(150));
  EXPECT_EQ(DeviceList().Devices().size(), before + 2) << "after the reuse";
}

TEST_F(PortsClass, NamesLongerThanTheBufferAreRefusedWithoutOverrun) {
  fake.AddUsbAdapter({"ttyUSB2", "188:2", "0403", "6015", "LONG", std::string(300, 'p'), "", "x"});
  DeviceList list;
  std::vector<SP_DEVINFO_DATA> devices = list.Devices();
  ASSERT_EQ(devices.size(), 6u);
  // ttyUSB2 sorts after ttyUSB1 at index 3 and pushes the printer from 4 to 5.
  SP_DEVINFO_DATA& longOne = devices[4];
  const std::string friendly = std::string(300, 'p') + " (ttyUSB2)";
  // The name has 300 + 10 = 310 characters and needs 311 bytes with its terminator. The sizes run
  // from no buffer at all to 310, which lacks room for the terminator alone.
  for (DWORD size : {0u, 1u, 255u, static_cast<DWORD>(friendly.size())}) {
    SCOPED_TRACE(size);
    // Eight bytes more than the call is told of, all 0xAA. The comparison below covers the whole
    // buffer, so it catches a write past the end and also a partial name left inside the allowed
    // size.
    std::vector<BYTE> buffer(size + 8, 0xAA);
    DWORD required = 0;
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(list.handle, &longOne, SPDRP_FRIENDLYNAME,
                                                   nullptr, size ? buffer.data() : nullptr, size,
                                                   &required));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(required, friendly.size() + 1);
    EXPECT_EQ(buffer, std::vector<BYTE>(size + 8, 0xAA));
  }
  std::vector<char> exact(friendly.size() + 1);
  EXPECT_TRUE(SetupDiGetDeviceRegistryPropertyA(list.handle, &longOne, SPDRP_FRIENDLYNAME, nullptr,
                                                reinterpret_cast<BYTE*>(exact.data()),
                                                static_cast<DWORD>(exact.size()), nullptr));
  EXPECT_EQ(std::string(exact.data()), friendly);

  // Registry values the same way, with the registry's own error.
  const HardwareKey key(OpenHardwareKey(list, devices[2]));
  char small[8];
  std::memset(small, 'z', sizeof small);
  // Claims 4 of the 8 bytes. "ttyUSB0" needs 8 with its terminator, so the call has to report 8
  // and leave every z in place.
  DWORD size = 4;
  EXPECT_EQ(RegQueryValueExA(key.key, "PortName", nullptr, nullptr, reinterpret_cast<BYTE*>(small),
                             &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, sizeof "ttyUSB0");
  EXPECT_EQ(std::string(small, sizeof small), std::string(sizeof small, 'z'));
}

TEST_F(PortsClass, WrongArgumentsAreRefused) {
  DeviceList list;
  std::vector<SP_DEVINFO_DATA> devices = list.Devices();
  ASSERT_FALSE(devices.empty());
  SP_DEVINFO_DATA good = devices[0];
  SP_DEVINFO_DATA wrongSize = good;
  // Makes 36, a size the record does not have; the functions have to notice it before they use the
  // other fields.
  wrongSize.cbSize = 28 + 8;
  SP_DEVINFO_DATA madeUp = good;
  madeUp.DevInst = 99;
  // Stays open through the loop, so its record is refused for belonging to another list and not
  // because that list is gone. Both lists describe the same ports, so the contents alone would not
  // tell them apart.
  DeviceList other;
  SP_DEVINFO_DATA ofOther = other.Devices()[0];
  struct Case {
    const char* name;
    HDEVINFO list;
    SP_DEVINFO_DATA* device;
    DWORD error;
  };
  const Case cases[] = {
      {"no device", list.handle, nullptr, ERROR_INVALID_PARAMETER},
      {"wrong record size", list.handle, &wrongSize, ERROR_INVALID_USER_BUFFER},
      {"made-up device", list.handle, &madeUp, ERROR_INVALID_PARAMETER},
      {"device of another list", list.handle, &ofOther, ERROR_INVALID_PARAMETER},
      {"not a list", reinterpret_cast<HDEVINFO>(0x1234), &good, ERROR_INVALID_HANDLE},
  };
  // Both functions have to give the same error for the same mistake, though they report failure
  // differently: one returns FALSE, the other INVALID_HANDLE_VALUE as a key.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char text[64];
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(c.list, c.device, SPDRP_FRIENDLYNAME, nullptr,
                                                   reinterpret_cast<BYTE*>(text), sizeof text,
                                                   nullptr));
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(SetupDiOpenDevRegKey(c.list, c.device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ),
              reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE));
    EXPECT_EQ(GetLastError(), c.error);
  }
  // Clears the ERROR_INVALID_HANDLE left by the last case, so that the code checked next comes
  // from this call.
  SetLastError(0);
  EXPECT_FALSE(SetupDiEnumDeviceInfo(list.handle, 0, &wrongSize));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
  EXPECT_EQ(SetupDiOpenDevRegKey(list.handle, &good, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ),
            reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
  // No class was named and DIGCF_ALLCLASSES is not set, so the request is refused rather than read
  // as every class.
  EXPECT_EQ(SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_PRESENT), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(SetupDiGetClassDevsA(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_DEVICEINTERFACE),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);

  // A destroyed list is gone; so are its devices.
  HDEVINFO gone = SetupDiGetClassDevsA(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  ASSERT_TRUE(SetupDiEnumDeviceInfo(gone, 0, &device));
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(gone));
  EXPECT_FALSE(SetupDiDestroyDeviceInfoList(gone));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(SetupDiEnumDeviceInfo(gone, 0, &device));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(PortsClass, ClassesAndEnumeratorsChooseTheDevices) {
  const GUID otherClass{
      0x4D36E96D, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
  struct Case {
    const char* name;
    const GUID* guid;
    DWORD flags;
    const char* enumerator;
    std::size_t count;
  };
  // The enumerator is compared whole and in any case: "usb" finds the three adapters, "US" finds
  // nothing, and an empty one filters nothing. A class or enumerator without devices still gives a
  // valid list, just an empty one.
  const Case cases[] = {
      {"ports", &GUID_DEVCLASS_PORTS, DIGCF_PRESENT, nullptr, 5},
      {"every class", nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES, nullptr, 5},
      {"another class", &otherClass, DIGCF_PRESENT, nullptr, 0},
      {"USB devices", &GUID_DEVCLASS_PORTS, DIGCF_PRESENT, "usb", 3},
      {"no such enumerator", &GUID_DEVCLASS_PORTS, DIGCF_PRESENT, "US", 0},
      {"empty enumerator", &GUID_DEVCLASS_PORTS, DIGCF_PRESENT, "", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceList list(c.guid, c.flags, c.enumerator);
    ASSERT_NE(list.handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(list.Devices().size(), c.count);
  }
}

// Uses no fixture, so no made-up machine is set up. Having no devices to read is not an error: the
// list opens and its enumeration ends at once with ERROR_NO_MORE_ITEMS, which Devices checks.
TEST(PortsClassWithoutSysfs, HasNoDevices) {
  DeviceList list;
  ASSERT_NE(list.handle, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(list.Devices().empty());
}

}  // namespace
