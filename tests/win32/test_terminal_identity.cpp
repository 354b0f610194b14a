// Which device an open terminal is, for telling adapters apart: its device
// file with links resolved, the /dev/serial/by-id link that leads to it, and
// what its USB adapter says of itself.  The made-up machine describes the
// test's pty in the places where sysfs and udev describe an adapter.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>

#include "fake_system.h"
#include "pty_pair.h"
#include "w32.h"

namespace {

using namespace w32;

struct Identity {
  std::string devicePath, byId;
  bool usb;
  unsigned vendor, product;
  std::string serial, productName, manufacturer;

  bool operator==(const Identity&) const = default;
};

void PrintTo(const Identity& i, std::ostream* out) {
  *out << i.devicePath << " by-id " << i.byId << " usb " << i.usb << " " << std::hex << i.vendor
       << ":" << i.product << " " << i.serial << " '" << i.productName << "' '" << i.manufacturer
       << "'";
}

class TerminalIdentity : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.Ok());
    struct stat info {};
    ASSERT_EQ(stat(pty.SlavePath().c_str(), &info), 0);
    number = std::to_string(major(info.st_rdev)) + ":" + std::to_string(minor(info.st_rdev));
    machine.SetTtyDrivers("pty_slave            /dev/pts      " +
                          std::to_string(major(info.st_rdev)) + " 0-1048575 pty:slave");
  }

  // What the terminal opened as `name` says it is.
  Identity Identify(const std::string& name) {
    const HANDLE handle = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE) << name;
    TERMINAL_IDENTITY answer{};
    DWORD returned = 0;
    EXPECT_TRUE(DeviceIoControl(handle, IOCTL_TERMINAL_GET_IDENTITY, nullptr, 0, &answer,
                                sizeof answer, &returned, nullptr));
    EXPECT_EQ(returned, sizeof answer);
    CloseHandle(handle);
    return {answer.DevicePath, answer.SerialById,   answer.UsbDevice == 1, answer.VendorId,
            answer.ProductId,  answer.SerialNumber, answer.Product,        answer.Manufacturer};
  }

  systest::FakeSystem machine;
  ptytest::PtyPair pty;
  std::string number;
};

TEST_F(TerminalIdentity, AUsbAdapterGivesItsIdsSerialNumberProductAndByIdLink) {
  machine.AddUsbAdapter(
      {"ttyUSB0", number, "0403", "6001", "A600XYZ", "FT232R USB UART", "FTDI", "ftdi_sio"});
  machine.AddSerialById("usb-FTDI_FT232R_USB_UART_A600XYZ-if00-port0", "ttyUSB0");
  EXPECT_EQ(
      Identify(pty.DeviceName()),
      (Identity{pty.SlavePath(), "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A600XYZ-if00-port0",
                true, 0x0403, 0x6001, "A600XYZ", "FT232R USB UART", "FTDI"}));
}

TEST_F(TerminalIdentity, AnAdapterWithoutSerialNumberOrByIdLinkLeavesThemEmpty) {
  machine.AddUsbAdapter({"ttyACM0", number, "2341", "0043", "", "", "", "cdc_acm", 1, false});
  EXPECT_EQ(Identify(pty.DeviceName()),
            (Identity{pty.SlavePath(), "", true, 0x2341, 0x0043, "", "", ""}));
}

TEST_F(TerminalIdentity, ATerminalSysfsDoesNotKnowIsFoundByTheLinkThatReachesIt) {
  // Opened through the link, as a mapping to the by-id path opens it.
  machine.Link("dev/serial/by-id/usb-Bench_DMM_42-if00", pty.SlavePath());
  machine.Link("dev/serial/by-id/usb-Other_Adapter-if00", "/dev/null");
  const Identity expected{
      pty.SlavePath(), "/dev/serial/by-id/usb-Bench_DMM_42-if00", false, 0, 0, "", "", ""};
  EXPECT_EQ(Identify(pty.DeviceName()), expected);
  EXPECT_EQ(Identify("\\\\.\\" + machine.Dev("serial/by-id/usb-Bench_DMM_42-if00")), expected);
}

TEST_F(TerminalIdentity, ATerminalNothingDescribesIsItsDeviceFileAlone) {
  EXPECT_EQ(Identify(pty.DeviceName()), (Identity{pty.SlavePath(), "", false, 0, 0, "", "", ""}));
}

}  // namespace
