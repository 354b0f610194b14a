#include "sim/sim_registry.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "posix/device_namespace.h"
#include "posix/registry_hive.h"
#include "sim/scpi_instrument.h"
#include "sim_peer.h"

namespace w32::sim {

namespace {

struct Registered {
  std::string name;
  std::shared_ptr<SimDevice> device;
};

std::mutex registryMutex;
std::vector<Registered> registered;  // guarded by registryMutex

// Call with registryMutex held.
std::vector<Registered>::iterator FindName(std::string_view name) {
  return std::find_if(registered.begin(), registered.end(),
                      [name](const Registered& r) { return posix::NamesEqual(r.name, name); });
}

std::shared_ptr<SimDevice> FindRegistered(std::string_view name) {
  std::lock_guard lock(registryMutex);
  const auto found = FindName(name);
  return found == registered.end() ? nullptr : found->device;
}

bool IsRegistered(std::string_view name) {
  const auto device = FindRegistered(name);
  return device && !device->Unplugged();
}

std::shared_ptr<SimDevice> BuiltInDevice(std::string_view name) {
  w32sim::DeviceOptions options;
  options.loopsControlLines = true;  // the built-in peers are plugged in with a loop-back plug
  if (posix::NamesEqual(name, "loopback")) {
    options.respond = [](std::string_view bytes) { return std::string(bytes); };
  } else if (posix::NamesEqual(name, "scpi")) {
    auto instrument = std::make_shared<w32sim::ScpiInstrument>();
    options.respond = [instrument](std::string_view bytes) { return instrument->Receive(bytes); };
  } else {
    return nullptr;
  }
  return std::make_shared<SimDevice>(std::move(options));
}

}  // namespace

std::shared_ptr<SimDevice> FindSimulatedDevice(std::string_view name) {
  std::shared_ptr<SimDevice> device = FindRegistered(name);
  return device ? device : BuiltInDevice(name);
}

namespace {

struct PortOpens {
  std::string port;
  int opens = 0;
  bool exclusive = false;
};

std::mutex portsMutex;
std::vector<PortOpens> portOpens;  // guarded by portsMutex; only ports held open

}  // namespace

DWORD ClaimPort(std::string_view port, bool exclusive, std::unique_ptr<PortClaim>& claim) {
  std::lock_guard lock(portsMutex);
  auto held = std::find_if(portOpens.begin(), portOpens.end(),
                           [port](const PortOpens& p) { return posix::NamesEqual(p.port, port); });
  if (held == portOpens.end()) {
    held = portOpens.insert(portOpens.end(), PortOpens{std::string(port)});
  } else if (exclusive || held->exclusive) {
    return ERROR_ACCESS_DENIED;
  }
  ++held->opens;
  held->exclusive = exclusive;
  claim = std::make_unique<PortClaim>(held->port);
  return ERROR_SUCCESS;
}

PortClaim::~PortClaim() {
  std::lock_guard lock(portsMutex);
  std::erase_if(portOpens, [this](PortOpens& p) {
    return posix::NamesEqual(p.port, port_) && --p.opens == 0;
  });
}

}  // namespace w32::sim

namespace w32sim {

using w32::DWORD;
using w32::sim::registered;
using w32::sim::registryMutex;

std::unique_ptr<Peer> CreateDevice(std::string_view name, DeviceOptions options) {
  w32::posix::SetSimulatedDeviceLookup(&w32::sim::IsRegistered);
  auto device = std::make_shared<w32::sim::SimDevice>(std::move(options));
  {
    std::lock_guard lock(registryMutex);
    if (name.empty() || w32::sim::FindName(name) != registered.end()) return nullptr;
    registered.push_back({std::string(name), device});
  }
  return std::make_unique<Peer>(std::move(device));
}

// --- Peer ---

Peer::Peer(std::shared_ptr<w32::sim::SimDevice> device) : device_(std::move(device)) {}

Peer::~Peer() {
  device_->Unplug();
  std::lock_guard lock(registryMutex);
  std::erase_if(registered, [this](const auto& r) { return r.device == device_; });
}

bool Peer::IsOpen() const {
  return device_->IsOpen();
}
void Peer::Send(std::string_view bytes) {
  device_->PeerSend(bytes, 0);
}
void Peer::SendDamaged(std::string_view bytes, DWORD error) {
  device_->PeerSend(bytes, error);
}
void Peer::SendBreak() {
  device_->PeerBreak();
}
void Peer::InjectErrors(DWORD ceBits) {
  device_->PeerErrors(ceBits);
}
std::vector<Sent> Peer::TakeSent() {
  return device_->TakeSent();
}

std::string Peer::TakeSentBytes() {
  std::string bytes;
  for (const Sent& sent : device_->TakeSent()) bytes += sent.bytes;
  return bytes;
}

bool Peer::WaitSent(std::size_t bytes, std::chrono::milliseconds timeout) {
  return device_->WaitSent(bytes, timeout);
}

void Peer::SetLine(Line line, bool asserted) {
  device_->SetLine(line, asserted);
}
void Peer::SetTransmitRate(double bytesPerMs) {
  device_->SetTransmitRate(bytesPerMs);
}
void Peer::RefuseBaudRate(DWORD baudRate) {
  device_->RefuseBaudRate(baudRate);
}
void Peer::ReportBaudRate(DWORD requested, DWORD reported) {
  device_->ReportBaudRate(requested, reported);
}
void Peer::FailCall(std::string_view call, DWORD error, Times times) {
  device_->FailCall(call, error, times);
}
void Peer::ClearFailures() {
  device_->ClearFailures();
}
std::size_t Peer::CallCount(std::string_view call) const {
  return device_->CallCount(call);
}

std::optional<w32::DCB> Peer::LastDcb() const {
  return device_->Observations().dcb;
}
std::vector<DWORD> Peer::EscapeFunctions() const {
  return device_->Observations().escapes;
}
std::vector<DWORD> Peer::Purges() const {
  return device_->Observations().purges;
}
std::vector<DWORD> Peer::ControlCodes() const {
  return device_->Observations().controlCodes;
}
std::optional<CommQueues> Peer::QueueSizes() const {
  return device_->Observations().queues;
}
std::optional<w32::COMMTIMEOUTS> Peer::Timeouts() const {
  return device_->Observations().timeouts;
}
bool Peer::Rts() const {
  return device_->Observations().rts;
}
bool Peer::Dtr() const {
  return device_->Observations().dtr;
}

BoardState Peer::BoardSettings() const {
  return device_->Board();
}
void Peer::SetDetected(DWORD detectedRole, DWORD connected) {
  device_->SetDetected(detectedRole, connected);
}
void Peer::SetAnswerWithoutData(bool silent) {
  device_->SetAnswerWithoutData(silent);
}

void Peer::Unplug() {
  device_->Unplug();
}

}  // namespace w32sim
