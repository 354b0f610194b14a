// The names simulated devices are known by, for the backend that opens them.
//
// A name is a device a Peer registered (CreateDevice), or one of the built-in
// far ends that a "sim:PEER" mapping names:
//   loopback  every byte the plug-in transmits comes back to it;
//   scpi      a small IEEE 488.2 instrument (ScpiInstrument).
// Each open of a built-in far end gets a fresh device of its own, so an
// instrument starts from its power-on state whenever its port is opened, and
// two ports mapped to sim:scpi are two instruments.  A registered name wins
// over a built-in one.
#ifndef TESSEL_WIN32_SIM_SIM_REGISTRY_H
#define TESSEL_WIN32_SIM_SIM_REGISTRY_H

#include <memory>
#include <string>
#include <string_view>

#include "sim/sim_device.h"
#include "w32.h"

namespace w32::sim {

// The device `name` stands for: the registered one, a fresh built-in far end,
// or nullptr when the name is neither.
std::shared_ptr<SimDevice> FindSimulatedDevice(std::string_view name);

// One open of a port name (compared ignoring letter case), held while the
// open lasts.  Opens of a port name exclude each other as opens of one
// device do, whatever device each of them got.
class PortClaim {
 public:
  explicit PortClaim(std::string port) : port_(std::move(port)) {}
  ~PortClaim();
  PortClaim(const PortClaim&) = delete;
  PortClaim& operator=(const PortClaim&) = delete;

 private:
  const std::string port_;
};

// ERROR_ACCESS_DENIED when an exclusive open meets another open of `port`,
// or any open an exclusive one.
DWORD ClaimPort(std::string_view port, bool exclusive, std::unique_ptr<PortClaim>& claim);

}  // namespace w32::sim

#endif  // TESSEL_WIN32_SIM_SIM_REGISTRY_H
