// The port mappings of the registry overlay (HKLM\SOFTWARE\Tessel\Ports:
// "COM3"="/dev/ttyUSB0"), read from the files the library reads and written
// to the user's own, so that nobody writes the overlay's syntax by hand.
#ifndef TESSEL_TOOLS_PORT_MAPPINGS_H
#define TESSEL_TOOLS_PORT_MAPPINGS_H

#include <map>
#include <string>
#include <vector>

namespace tool {

struct PortMapping {
  std::string port;    // the device name, COM3
  std::string device;  // what it is mapped to: /dev/ttyUSB0, sim:scpi, rfc2217://...
  std::string file;    // the overlay file that gives it
};

// Every mapping in force, in the order the files give them; a port the
// user's file maps is the user's, whatever the machine's file says.
std::vector<PortMapping> PortMappings();

// Port number -> device of every COMn mapping in force.
std::map<int, std::string> OverlayPortMappings();

// The file `config map` edits: TESSEL_REGISTRY when it is set, else the
// user's ${XDG_CONFIG_HOME:-~/.config}/tessel/registry.txt.
std::string UserOverlayFile();

// Maps port to device in `file`, replacing the port's mapping there, and
// keeps every other line of the file as it is.  The file is replaced in one
// step, and edits of two tools at once do not lose either.  Throws
// std::runtime_error when it cannot be written, UsageFailure for a name or
// device the file cannot hold.
void MapPort(const std::string& file, const std::string& port, const std::string& device);

// Removes the port's mapping from `file`; false when the file has none.
bool UnmapPort(const std::string& file, const std::string& port);

}  // namespace tool

#endif  // TESSEL_TOOLS_PORT_MAPPINGS_H
