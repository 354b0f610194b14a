#include "posix/system_ports.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>
#include <string_view>
#include <tuple>

#include "posix/system_files.h"
#include "posix/terminal_facts.h"

namespace w32::posix {

namespace {

using ByIdNames = std::map<std::string, std::string>;  // kernel name -> link

// n of STEMn, without a leading zero unless n is 0.
std::optional<unsigned> IndexAfter(std::string_view name, std::string_view stem) {
  if (!name.starts_with(stem)) return std::nullopt;
  name.remove_prefix(stem.size());
  if (name.size() > 1 && name.front() == '0') return std::nullopt;
  return ParseDecimal(name);
}

// ttyS2 before ttyS10: the stem, then the number at the end.
bool KernelNameLess(const SystemPort& a, const SystemPort& b) {
  const auto split = [](std::string_view name) {
    const auto stem = name.find_last_not_of("0123456789") + 1;
    const auto digits = name.substr(stem);
    return std::make_tuple(name.substr(0, stem), digits.size(), digits);
  };
  return split(a.kernelName) < split(b.kernelName);
}

// A device may name itself anything; the name goes into one line of text.
std::string Printable(std::string text) {
  std::replace_if(
      text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }, ' ');
  return text;
}

std::optional<unsigned> Hex(const std::optional<std::string>& text) {
  unsigned number = 0;
  if (!text || text->empty() || text->size() > 4) return std::nullopt;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), number, 16);
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return number;
}

std::string Parent(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

std::string LastName(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

std::string Hex4(unsigned number) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", number & 0xFFFF);
  return text;
}

// What udev links under /dev/serial/by-id, by the name of the device linked.
ByIdNames SerialByIdNames() {
  ByIdNames names;
  const std::string directory = DevPath("serial/by-id");
  for (const std::string& entry : DirectoryEntries(directory)) {
    if (const auto target = LinkTargetName(directory + "/" + entry)) {
      names.emplace(*target, "/dev/serial/by-id/" + entry);
    }
  }
  return names;
}

struct UsbPlace {
  std::string device;     // the USB device's directory (with idVendor)
  std::string interface;  // its interface the port belongs to; "" when none
};

// The USB device a port's device lies below, looking upward from it.  The
// walk goes over the resolved path's text, so it ends (no link is followed).
std::optional<UsbPlace> UsbDeviceAbove(std::string directory, const std::string& sysfs) {
  std::string child;
  while (directory.size() > sysfs.size() && directory.starts_with(sysfs + "/")) {
    if (Hex(ReadSmallFile(directory + "/idVendor")) &&
        Hex(ReadSmallFile(directory + "/idProduct"))) {
      return UsbPlace{directory, child};
    }
    child = directory;
    directory = Parent(directory);
  }
  return std::nullopt;
}

void DescribeUsb(SystemPort& port, const UsbPlace& place, const ByIdNames& byId) {
  const auto attribute = [&](const char* name) {
    return Printable(ReadSmallFile(place.device + "/" + name).value_or(""));
  };
  UsbIdentity usb;
  usb.vendorId = Hex(ReadSmallFile(place.device + "/idVendor")).value_or(0);
  usb.productId = Hex(ReadSmallFile(place.device + "/idProduct")).value_or(0);
  usb.serialNumber = attribute("serial");
  usb.manufacturer = attribute("manufacturer");
  if (const auto link = byId.find(port.kernelName); link != byId.end()) {
    usb.serialById = link->second;
  }
  usb.product = attribute("product");
  port.description = usb.product.empty() ? "USB serial port" : usb.product;
  // As the system names USB devices: one with several interfaces has one
  // device per interface.
  std::string id = "USB\\VID_" + Hex4(usb.vendorId) + "&PID_" + Hex4(usb.productId);
  const auto interfaces = ParseDecimal(attribute("bNumInterfaces"));
  const auto interface = Hex(ReadSmallFile(place.interface + "/bInterfaceNumber"));
  if (interfaces && *interfaces > 1 && interface) id += "&MI_" + Hex4(*interface).substr(2);
  // A backslash would start another key level.
  std::string instance = usb.serialNumber.empty() ? LastName(place.device) : usb.serialNumber;
  std::replace(instance.begin(), instance.end(), '\\', '_');
  port.instanceId = id + "\\" + instance;
  port.usb = std::move(usb);
}

std::optional<SystemPort> SerialPort(const std::string& name, const std::vector<dev_t>& consoles,
                                     const ByIdNames& byId, const std::string& sysfs,
                                     const std::vector<std::string>& virtualTerminals) {
  // Terminals without a device (virtual consoles, ptmx) are not ports.  Most
  // terminals are those, and one listing of their place names them all at
  // less cost than following each one's link (every open asks for the ports).
  if (std::binary_search(virtualTerminals.begin(), virtualTerminals.end(), name))
    return std::nullopt;
  const std::string directory = SysfsPath("class/tty/" + name);
  if (LinkTarget(directory).value_or("").find("/devices/virtual/") != std::string::npos) {
    return std::nullopt;
  }
  const auto device = ResolvedPath(directory + "/device");
  const auto number = ReadSmallFile(directory + "/dev");
  if (!device || !number) return std::nullopt;
  const auto deviceNumber = ParseDeviceNumber(*number);
  if (!deviceNumber || HasNoUart(directory) ||
      std::find(consoles.begin(), consoles.end(), *deviceNumber) != consoles.end()) {
    return std::nullopt;
  }
  SystemPort port;
  port.kernelName = name;
  port.devicePath = "/dev/" + name;
  port.device = *deviceNumber;
  const auto onboard = IndexAfter(name, "ttyS");
  port.portName = onboard ? "COM" + std::to_string(*onboard + 1ULL) : name;
  port.driver = LinkTargetName(*device + "/driver").value_or("");
  if (const auto usb = UsbDeviceAbove(*device, sysfs)) {
    DescribeUsb(port, *usb, byId);
  } else {
    port.description = "Serial port";
    port.instanceId = "TTY\\" + name;
  }
  return port;
}

std::optional<SystemPort> ParallelPort(const std::string& name) {
  const auto index = IndexAfter(name, "lp");
  if (!index) return std::nullopt;
  const std::string directory = SysfsPath("class/printer/" + name);
  const auto deviceNumber = ParseDeviceNumber(ReadSmallFile(directory + "/dev").value_or(""));
  if (!deviceNumber) return std::nullopt;
  SystemPort port;
  port.kind = SystemPort::Kind::Parallel;
  port.kernelName = name;
  port.devicePath = "/dev/" + name;
  port.device = *deviceNumber;
  port.portName = "LPT" + std::to_string(*index + 1ULL);
  port.description = "Printer port";
  port.driver = LinkTargetName(directory + "/device/driver").value_or("");
  port.instanceId = "LPT\\" + name;
  return port;
}

// The by-id link that reaches the device itself, whatever its name.
std::string SerialByIdReaching(dev_t device) {
  const std::string directory = DevPath("serial/by-id");
  for (const std::string& entry : DirectoryEntries(directory)) {
    struct stat info {};
    if (stat((directory + "/" + entry).c_str(), &info) == 0 && S_ISCHR(info.st_mode) &&
        info.st_rdev == device) {
      return "/dev/serial/by-id/" + entry;
    }
  }
  return "";
}

}  // namespace

TerminalIdentity IdentifyTerminal(dev_t device) {
  TerminalIdentity identity;
  const ByIdNames byId = SerialByIdNames();
  const std::string directory = CharDevicePath(device, "");
  const auto name = LinkTargetName(directory);
  const auto sysfs = ResolvedPath(SysfsPath(""));
  const auto parent = ResolvedPath(directory + "/device");
  if (name && sysfs && parent) {
    if (const auto usb = UsbDeviceAbove(*parent, *sysfs)) {
      SystemPort port;
      port.kernelName = *name;
      DescribeUsb(port, *usb, byId);
      identity.usb = std::move(port.usb);
    }
  }
  const auto named = name ? byId.find(*name) : byId.end();
  identity.serialById = named != byId.end() ? named->second : SerialByIdReaching(device);
  return identity;
}

std::string FriendlyName(const SystemPort& port) {
  return port.description + " (" + port.portName + ")";
}

std::optional<std::vector<SystemPort>> ScanSystemPorts() {
  return ScanSystemPorts(DirectoryEntries(SysfsPath("class/tty")),
                         DirectoryEntries(SysfsPath("class/printer")));
}

std::optional<std::vector<SystemPort>> ScanSystemPorts(const std::vector<std::string>& terminals,
                                                       const std::vector<std::string>& printers) {
  const auto sysfs = ResolvedPath(SysfsPath(""));
  if (!sysfs || !ResolvedPath(SysfsPath("class/tty"))) return std::nullopt;
  const std::vector<dev_t> consoles = SystemConsoles();
  const ByIdNames byId = SerialByIdNames();
  const std::vector<std::string> virtualTerminals =
      DirectoryEntries(SysfsPath("devices/virtual/tty"));
  std::vector<SystemPort> ports;
  for (const std::string& name : terminals) {
    if (auto port = SerialPort(name, consoles, byId, *sysfs, virtualTerminals))
      ports.push_back(std::move(*port));
  }
  std::sort(ports.begin(), ports.end(), KernelNameLess);
  const std::size_t serial = ports.size();
  for (const std::string& name : printers) {
    if (auto port = ParallelPort(name)) ports.push_back(std::move(*port));
  }
  std::sort(ports.begin() + static_cast<std::ptrdiff_t>(serial), ports.end(), KernelNameLess);
  return ports;
}

}  // namespace w32::posix
