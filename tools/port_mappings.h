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
  // The process of the simulator that made the mapping and takes it out
  // when it ends (SimulatorMapping); 0 for a mapping nobody said that of.
  int simulator = 0;
};

// Every mapping in force, in the order the files give them; a port the
// user's file maps is the user's, whatever the machine's file says.
std::vector<PortMapping> PortMappings();

// Port number -> mapping of every COMn mapping in force.
std::map<int, PortMapping> OverlayPortMappings();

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

// The lines that map port to device for the simulator of this process: the
// Ports section, the mapping, and the line that marks it with the process.
// Once the process is gone, so is its pty, and the number may have come
// again for another program's: the mark tells such a mapping stale.
std::string SimulatorRecord(const std::string& port, const std::string& device);

// A simulator's mapping in `file` for as long as it runs: its record is
// added at the end of the file, after any mapping of the port there (the
// later one counts), and taken out again with nothing else, so that two
// simulators on one file keep each other's.  Both edits are MapPort's: under
// the lock, the file replaced in one step.
class SimulatorMapping {
 public:
  // Throws as MapPort does.
  SimulatorMapping(std::string file, std::string port, const std::string& device);
  // Leaves the file as it is where the mapping was removed or replaced
  // meanwhile; a failure is said on standard error.
  ~SimulatorMapping();
  SimulatorMapping(const SimulatorMapping&) = delete;
  SimulatorMapping& operator=(const SimulatorMapping&) = delete;

 private:
  std::string file_;
  std::string port_;
};

}  // namespace tool

#endif  // TESSEL_TOOLS_PORT_MAPPINGS_H
