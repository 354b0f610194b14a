// A made-up machine for the tests: a tree of ordinary files laid out as
// sysfs, procfs and /dev lay out what the system layer reads, with the
// TESSEL_SYSFS_ROOT, TESSEL_PROC_ROOT and TESSEL_DEV_ROOT variables pointing
// at it while the object lives.
#ifndef TESSEL_TESTS_WIN32_FAKE_SYSTEM_H
#define TESSEL_TESTS_WIN32_FAKE_SYSTEM_H

#include <optional>
#include <string>
#include <vector>

namespace systest {

struct UsbAdapter {
  std::string kernelName;  // ttyUSB0, ttyACM0
  std::string number;      // "188:0"
  std::string vendorId;    // "0403"; "" leaves the attribute out (so do the others)
  std::string productId;
  std::string serial;
  std::string product;
  std::string manufacturer;
  std::string driver;  // ftdi_sio, cdc_acm
  int interfaces = 1;
  // usb-serial adapters (FTDI) put their tty below a port device of their
  // own; ACM devices put it right below the interface.
  bool portDevice = true;
};

class FakeSystem {
 public:
  FakeSystem();
  ~FakeSystem();
  FakeSystem(const FakeSystem&) = delete;
  FakeSystem& operator=(const FakeSystem&) = delete;

  // Roots in the place of /sys, /proc and /dev.
  std::string Sys(const std::string& relative = "") const { return root_ + "/sys/" + relative; }
  std::string Proc(const std::string& relative = "") const { return root_ + "/proc/" + relative; }
  std::string Dev(const std::string& relative = "") const { return root_ + "/dev/" + relative; }

  // ttyS<index> on the motherboard; UART type 0 makes it a placeholder with
  // no UART behind it, as the serial driver registers for absent ports.
  void AddUart(int index, int type, const std::string& number);
  void AddUsbAdapter(const UsbAdapter& adapter);
  // A terminal without a device, like the virtual consoles.
  void AddVirtualTerminal(const std::string& name, const std::string& number);
  void AddPrinter(int index, const std::string& number);
  // The link udev makes in /dev/serial/by-id.
  void AddSerialById(const std::string& linkName, const std::string& kernelName);

  // /sys/class/tty/console/active and the lines of /proc/consoles.
  void SetConsoles(const std::string& active, const std::vector<std::string>& procLines);
  // /proc/tty/drivers.
  void SetTtyDrivers(const std::string& text);

  // Raw pieces, for damaged trees.  Paths are relative to the tree's root.
  void Write(const std::string& relative, const std::string& text);
  void Link(const std::string& relative, const std::string& target);

 private:
  // The class, device-number and subsystem links of the terminal at tty.
  void AddTerminalLinks(const std::string& name, const std::string& number, const std::string& tty);

  std::string root_;
  std::vector<std::optional<std::string>> saved_;  // the variables as they were
  int nextUsbPort_ = 1;
};

}  // namespace systest

#endif  // TESSEL_TESTS_WIN32_FAKE_SYSTEM_H
