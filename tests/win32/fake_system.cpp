/*
 * Builds a tree with sys, proc and dev below a fresh root and points three environment variables
 * at it until the destructor puts the old values back. The Add methods describe devices through
 * Write and Link, which create missing parent directories themselves. Terminals of every kind end
 * in AddTerminalLinks, which makes them reachable by name and by device number. The variables
 * belong to the whole process, so objects whose lives overlap must end in the reverse order of
 * their creation.
 */
#include "fake_system.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "test_env.h"

namespace systest {

namespace {

namespace fs = std::filesystem;

// In the same order as the roots in the constructor and the entries of saved_, which are matched
// by index.
constexpr const char* kVariables[] = {"TESSEL_SYSFS_ROOT", "TESSEL_PROC_ROOT", "TESSEL_DEV_ROOT"};

std::string NewRoot() {
  // Gives each tree of the process a directory of its own: machine-1, machine-2.
  static int count = 0;
  const std::string root = testenv::Dir() + "/machine-" + std::to_string(++count);
  fs::create_directories(root);
  return root;
}

}  // namespace

FakeSystem::FakeSystem() : root_(NewRoot()) {
  for (const char* directory : {"sys/class/tty", "sys/dev/char", "proc", "dev"}) {
    fs::create_directories(root_ + "/" + directory);
  }
  const std::string roots[] = {root_ + "/sys", root_ + "/proc", root_ + "/dev"};
  for (int i = 0; i < 3; ++i) {
    const char* before = std::getenv(kVariables[i]);
    // nullopt keeps a variable that was unset apart from one that was empty; the destructor unsets
    // the former again.
    saved_.push_back(before ? std::optional<std::string>(before) : std::nullopt);
    setenv(kVariables[i], roots[i].c_str(), 1);
  }
}

FakeSystem::~FakeSystem() {
  for (int i = 0; i < 3; ++i) {
    if (saved_[i]) {
      setenv(kVariables[i], saved_[i]->c_str(), 1);
    } else {
      unsetenv(kVariables[i]);
    }
  }
}

void FakeSystem::Write(const std::string& relative, const std::string& text) {
  fs::create_directories(fs::path(root_ + "/" + relative).parent_path());
  // The newline is added here, so callers pass the text without one.
  testenv::WriteFile(root_ + "/" + relative, text + "\n");
}

void FakeSystem::Link(const std::string& relative, const std::string& target) {
  const fs::path link = root_ + "/" + relative;
  fs::create_directories(link.parent_path());
  std::error_code ignored;
  // create_symlink fails on a name that exists, so an old link goes first and a second call
  // replaces it. The target is not checked and may be missing.
  fs::remove(link, ignored);
  fs::create_symlink(target, link);
}

void FakeSystem::AddTerminalLinks(const std::string& name, const std::string& number,
                                  const std::string& tty) {
  Link(tty + "/subsystem", root_ + "/sys/class/tty");
  // substr(4) drops "sys/", and two levels up from sys/class/tty is sys:
  // sys/devices/virtual/tty/tty1 becomes ../../devices/virtual/tty/tty1. sys/dev/char lies equally
  // deep, so the same target serves there.
  Link("sys/class/tty/" + name, "../../" + tty.substr(4));
  Link("sys/dev/char/" + number, "../../" + tty.substr(4));
}

void FakeSystem::AddUart(int index, int type, const std::string& number) {
  const std::string name = "ttyS" + std::to_string(index);
  // Present UARTs hang below the firmware's device for them, placeholders
  // below the serial driver's platform device.
  const std::string device = type == 0 ? "sys/devices/platform/serial8250"
                                       : "sys/devices/pnp0/00:0" + std::to_string(index);
  const std::string tty = device + "/tty/" + name;
  Write(tty + "/dev", number);
  Write(tty + "/type", std::to_string(type));
  // Three levels up from the tty's directory is the parent of device, so the last part of device's
  // path leads back down: ../../../00:00 for a present ttyS0.
  Link(tty + "/device", "../../../" + fs::path(device).filename().string());
  // Placeholders share one device, so this link is made anew for each of them.
  Link(device + "/driver",
       type == 0 ? "../../../bus/platform/drivers/serial8250" : "../../../bus/pnp/drivers/serial");
  AddTerminalLinks(name, number, tty);
}

void FakeSystem::AddUsbAdapter(const UsbAdapter& adapter) {
  // A port number of its own keeps adapters apart: the first is 1-1 with interface 1-1:1.0, the
  // second 1-2.
  const std::string port = std::to_string(nextUsbPort_++);
  const std::string usb = "sys/devices/pci0000:00/0000:00:14.0/usb1/1-" + port;
  const std::string interface = usb + "/1-" + port + ":1.0";
  const std::pair<const char*, std::string> attributes[] = {
      {"idVendor", adapter.vendorId},
      {"idProduct", adapter.productId},
      {"serial", adapter.serial},
      {"product", adapter.product},
      {"manufacturer", adapter.manufacturer},
      {"bNumInterfaces", " " + std::to_string(adapter.interfaces)}};
  for (const auto& [name, value] : attributes) {
    if (!value.empty()) Write(usb + "/" + name, value);
  }
  Write(interface + "/bInterfaceNumber", "00");
  // sys lies six levels above the interface; the port device below is one level deeper and needs
  // seven.
  Link(interface + "/driver", "../../../../../../bus/usb/drivers/" + adapter.driver);
  std::string device = interface;
  if (adapter.portDevice) {
    device = interface + "/" + adapter.kernelName;
    Link(device + "/driver", "../../../../../../../bus/usb-serial/drivers/" + adapter.driver);
  }
  const std::string tty = device + "/tty/" + adapter.kernelName;
  Write(tty + "/dev", adapter.number);
  // Two levels up from the tty is whichever device holds it, the port device or the interface.
  Link(tty + "/device", "../..");
  AddTerminalLinks(adapter.kernelName, adapter.number, tty);
}

void FakeSystem::AddVirtualTerminal(const std::string& name, const std::string& number) {
  const std::string tty = "sys/devices/virtual/tty/" + name;
  Write(tty + "/dev", number);
  AddTerminalLinks(name, number, tty);
}

void FakeSystem::AddPrinter(int index, const std::string& number) {
  const std::string name = "lp" + std::to_string(index);
  const std::string lp = "sys/devices/platform/parport_pc/parport/parport0/" + name;
  Write(lp + "/dev", number);
  Link("sys/class/printer/" + name, "../../" + lp.substr(4));
}

void FakeSystem::AddSerialById(const std::string& linkName, const std::string& kernelName) {
  // Two levels up from dev/serial/by-id is dev; the node named there is not created here.
  Link("dev/serial/by-id/" + linkName, "../../" + kernelName);
}

void FakeSystem::SetConsoles(const std::string& active, const std::vector<std::string>& procLines) {
  AddVirtualTerminal("console", "5:1");
  Write("sys/devices/virtual/tty/console/active", active);
  std::string text;
  for (const std::string& line : procLines) text += line + "\n";
  // Each line already ends in a newline, and Write would add another; with no lines the file is
  // empty.
  testenv::WriteFile(root_ + "/proc/consoles", text);
}

void FakeSystem::SetTtyDrivers(const std::string& text) {
  Write("proc/tty/drivers", text);
}

}  // namespace systest
