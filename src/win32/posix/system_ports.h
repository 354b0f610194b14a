// The ports the machine really has, as sysfs describes them: serial ports
// with hardware behind them (onboard UARTs, USB adapters, ACM devices) and
// parallel ports.  Left out are the placeholders of absent UARTs (ttyS*
// whose type is unknown), terminals without a device (virtual consoles,
// ptys) and the system consoles.
//
// A port's name is the name its \\.\NAME device opens it by: COMn for the
// onboard ttyS{n-1} and LPTn for lp{n-1} (the device namespace's defaults),
// the kernel's name (ttyUSB0, ttyACM0) for every other port.
#ifndef TESSEL_WIN32_POSIX_SYSTEM_PORTS_H
#define TESSEL_WIN32_POSIX_SYSTEM_PORTS_H

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace w32::posix {

struct UsbIdentity {
  unsigned vendorId = 0;
  unsigned productId = 0;
  std::string serialNumber;  // "" when the device has none
  std::string manufacturer;  // ""  when the device gives none
  std::string product;       // ""  when the device gives none
  // The link udev made for it, "/dev/serial/by-id/usb-FTDI_...-if00-port0";
  // "" when there is none.
  std::string serialById;

  bool operator==(const UsbIdentity&) const = default;
};

struct SystemPort {
  enum class Kind { Serial, Parallel };
  Kind kind = Kind::Serial;
  // ttyS0, ttyUSB0, lp0; for a port a mapping adds (mapped_ports.h) pts/3,
  // Net\COM3 or Sim\COM1.  Its value in the device map is named
  // \Device\<kernelName>.
  std::string kernelName;
  std::string portName;  // COM1, ttyUSB0, LPT1
  // What the port opens: /dev/ttyUSB0, or a mapping's network address or
  // simulated device.
  std::string devicePath;
  dev_t device = 0;         // its device number; 0 when it is no device of the machine
  std::string description;  // "FT232R USB UART": the USB product, or what the port is
  std::string driver;       // ftdi_sio, cdc_acm, serial8250; "" when unknown
  // The device's identity among the system's devices, "USB\VID_0403&PID_6001\A600XYZ"
  // or "TTY\ttyS0": where its hardware key lies.
  std::string instanceId;
  std::optional<UsbIdentity> usb;

  bool operator==(const SystemPort&) const = default;
};

// "FT232R USB UART (ttyUSB0)": the description with the port's name.
std::string FriendlyName(const SystemPort& port);

// The present ports: the serial ones in the order of their kernel names
// (ttyACM0, ttyS0, ttyS1, ttyS10, ttyUSB0), then the parallel ones.
// Nothing when sysfs cannot be read at all.
std::optional<std::vector<SystemPort>> ScanSystemPorts();
// The same over the names /sys/class/tty and /sys/class/printer were found
// to list, for a caller that has listed them already.
std::optional<std::vector<SystemPort>> ScanSystemPorts(const std::vector<std::string>& terminals,
                                                       const std::vector<std::string>& printers);

// What the system says of the terminal with device number `device`, for
// telling one adapter from another: the USB device it belongs to, and the
// /dev/serial/by-id link that leads to it.  The link is found by the
// terminal's kernel name, as for the ports above, or, for a terminal that
// sysfs does not describe (a pty), by the device it reaches.
struct TerminalIdentity {
  std::string serialById;  // "" when no link leads to it
  std::optional<UsbIdentity> usb;
};
TerminalIdentity IdentifyTerminal(dev_t device);

}  // namespace w32::posix

#endif  // TESSEL_WIN32_POSIX_SYSTEM_PORTS_H
