#include "posix/mapped_ports.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "posix/device_namespace.h"
#include "posix/net_address.h"
#include "posix/system_files.h"
#include "posix/terminal_facts.h"

namespace w32::posix {

namespace {

using Names = std::array<const char*, 4>;
constexpr Names kMappings{"HKEY_LOCAL_MACHINE", "SOFTWARE", "Tessel", "Ports"};
constexpr Names kSerialMap{"HKEY_LOCAL_MACHINE", "HARDWARE", "DEVICEMAP", "SERIALCOMM"};
constexpr Names kParallelMap{"HKEY_LOCAL_MACHINE", "HARDWARE", "DEVICEMAP", "PARALLEL PORTS"};

const RegKey* Key(const RegKey& hive, const Names& names) {
  const KeyPath path(names.begin(), names.end());
  return FindKey(hive, path);
}

// The port names a device map lists, as a search reads them: the data of
// its values, of the parallel map's after the last backslash
// (\DosDevices\LPT1).
bool MapLists(const RegKey* map, bool lastComponent, std::string_view name) {
  if (!map) return false;
  return std::any_of(map->values.begin(), map->values.end(), [&](const RegValue& value) {
    std::string listed = StringOfData(value.data);
    if (lastComponent) listed = listed.substr(listed.rfind('\\') + 1);
    return NamesEqual(listed, name);
  });
}

bool DeviceMapsList(const RegKey& hive, std::string_view name) {
  return MapLists(Key(hive, kSerialMap), false, name) ||
         MapLists(Key(hive, kParallelMap), true, name);
}

SystemPort NetworkPort(const std::string& name, const std::string& mapping,
                       const NetAddress& address) {
  SystemPort port;
  port.kernelName = "Net\\" + name;
  port.portName = name;
  port.devicePath = mapping;
  port.description = (address.comPortControl ? "RFC 2217 port " : "Network port ") + address.host +
                     ":" + address.port;
  port.driver = address.comPortControl ? "rfc2217" : "tcp";
  port.instanceId = "NET\\" + name;
  return port;
}

SystemPort SimulatedPort(const std::string& name, const std::string& mapping) {
  SystemPort port;
  port.kernelName = "Sim\\" + name;
  port.portName = name;
  port.devicePath = mapping;
  port.description = "Simulated device " + mapping;
  port.driver = "sim";
  port.instanceId = "SIM\\" + name;
  return port;
}

// Named by where the path leads below /dev ("pts/3"), as the present ports
// are by their place there.
SystemPort TerminalPort(const std::string& name, const std::string& path, dev_t device,
                        bool pseudo) {
  std::string place = ResolvedPath(path).value_or(path);
  if (place.starts_with("/dev/")) place.erase(0, 5);
  // A backslash would start another key level.
  std::replace(place.begin(), place.end(), '\\', '_');
  SystemPort port;
  port.kernelName = place;
  port.portName = name;
  port.devicePath = path;
  port.device = device;
  port.description = (pseudo ? "Pseudo-terminal " : "Terminal ") + path;
  port.instanceId = "TTY\\" + place;
  return port;
}

// The machine's ports as they grow by the mappings, and the devices the
// mappings have named so far.
class PortsWithMappings {
 public:
  explicit PortsWithMappings(std::vector<SystemPort> ports) : ports_(std::move(ports)) {}

  void Add(const std::string& name, const std::string& mapping) {
    const std::optional<DeviceTarget> target = MappedDevice(name, mapping);
    if (!target) return;
    switch (target->kind) {
      case DeviceTarget::Kind::Network:
        if (const auto address = ParseNetAddress(mapping))
          ports_.push_back(NetworkPort(name, mapping, *address));
        return;
      case DeviceTarget::Kind::Simulated:
        ports_.push_back(SimulatedPort(name, mapping));
        return;
      case DeviceTarget::Kind::Path:
        AddTerminal(name, target->name);
        return;
    }
  }

  std::vector<SystemPort>& Ports() { return ports_; }

 private:
  // Looked at as an open looks at it before it opens it: nothing is opened.
  void AddTerminal(const std::string& name, const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0 || !S_ISCHR(status.st_mode)) return;
    const dev_t device = status.st_rdev;
    if (std::find(named_.begin(), named_.end(), device) != named_.end()) return;
    named_.push_back(device);
    const auto present = std::find_if(ports_.begin(), ports_.end(), [&](const SystemPort& port) {
      return port.kind == SystemPort::Kind::Serial && port.device == device;
    });
    if (present != ports_.end()) {
      present->portName = name;
      return;
    }
    const TerminalJudgement judgement = JudgeTerminal(path, device, true);
    if (!judgement.refusal) ports_.push_back(TerminalPort(name, path, device, judgement.pseudo));
  }

  std::vector<SystemPort> ports_;
  std::vector<dev_t> named_;
};

}  // namespace

std::optional<std::vector<SystemPort>> WithMappedPorts(
    const std::optional<std::vector<SystemPort>>& present, const RegKey& hive) {
  const RegKey* mappings = Key(hive, kMappings);
  if (!mappings) return present;
  PortsWithMappings ports(present.value_or(std::vector<SystemPort>{}));
  for (const RegValue& value : mappings->values) {
    if (value.name.empty() || (value.type != REG_SZ && value.type != REG_EXPAND_SZ) ||
        DeviceMapsList(hive, value.name)) {
      continue;
    }
    ports.Add(value.name, StringOfData(value.data));
  }
  if (!present && ports.Ports().empty()) return std::nullopt;
  return std::move(ports.Ports());
}

}  // namespace w32::posix
