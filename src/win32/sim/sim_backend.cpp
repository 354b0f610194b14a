// The backend of a device object opened on a simulated device.  A named
// call's injected failure is answered at the call's entry (CallFailure);
// the members that move bytes also ask at the point where the device
// object's own work reaches the device.  Every member fails with
// ERROR_ACCESS_DENIED once the device is unplugged.
#include <memory>

#include "posix/device_backend.h"
#include "sim/sim_device.h"
#include "sim/sim_registry.h"

namespace w32::posix {

namespace {

class SimBackend final : public DeviceBackend {
 public:
  SimBackend(std::shared_ptr<sim::SimDevice> device, DeviceEvents& events,
             std::unique_ptr<sim::PortClaim> claim)
      : device_(std::move(device)), events_(events), claim_(std::move(claim)) {}
  ~SimBackend() override { device_->Close(events_); }
  SimBackend(const SimBackend&) = delete;
  SimBackend& operator=(const SimBackend&) = delete;

  int PollDescriptor() const override { return -1; }

  DWORD CallFailure(std::string_view call) override { return device_->EnterCall(call); }

  DWORD Read(RxChar* chars, std::size_t capacity, std::size_t& count) override {
    count = 0;
    if (const DWORD error = device_->Failure("ReadFile")) return error;
    count = device_->Receive(chars, capacity);
    return ERROR_SUCCESS;
  }

  DWORD Write(const BYTE* data, std::size_t size, std::size_t& written) override {
    written = 0;
    if (const DWORD error = device_->Failure("WriteFile")) return error;
    written = device_->Transmit(data, size);
    return ERROR_SUCCESS;
  }

  DWORD QueueCounts(DWORD& received, DWORD& unsent) override {
    if (const DWORD error = Gone()) return error;
    device_->QueueCounts(received, unsent);
    return ERROR_SUCCESS;
  }

  DWORD Apply(const DCB& dcb) override {
    if (const DWORD error = Gone()) return error;
    return device_->Apply(dcb);
  }

  DWORD ReadBack(DCB& dcb) override {
    if (const DWORD error = Gone()) return error;
    device_->ReadBack(dcb);
    return ERROR_SUCCESS;
  }

  DWORD ModemStatus(DWORD& status) override {
    if (const DWORD error = Gone()) return error;
    status = device_->ModemStatus();
    return ERROR_SUCCESS;
  }

  // Every change of a modem line wakes the device object.
  DWORD ModemSampleIntervalMs() const override { return 0; }

  DWORD TakeLineChanges(DWORD& events) override {
    events = device_->LineChangesSince(seenLines_);
    return ERROR_SUCCESS;
  }

  DWORD Escape(DWORD function) override {
    if (const DWORD error = Gone()) return error;
    device_->Escape(function);
    return ERROR_SUCCESS;
  }

  DWORD Purge(bool received, bool unsent) override {
    if (const DWORD error = Gone()) return error;
    device_->Purge(received, unsent);
    return ERROR_SUCCESS;
  }

  DWORD DrainTime(DWORD& ms) override {
    if (const DWORD error = Gone()) return error;
    ms = device_->DrainTime();
    return ERROR_SUCCESS;
  }

  DWORD TakeErrors(DWORD& errors) override {
    errors = device_->TakeErrors();
    return ERROR_SUCCESS;
  }

  DWORD Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                DWORD& returned) override {
    returned = 0;
    if (const DWORD error = Gone()) return error;
    return device_->Control(code, in, inSize, out, outSize, returned);
  }

  DWORD SetQueueSizes(DWORD input, DWORD output) override {
    device_->SetQueueSizes(input, output);
    return ERROR_SUCCESS;
  }

  DWORD SetTimeouts(const COMMTIMEOUTS& timeouts) override {
    device_->SetTimeouts(timeouts);
    return ERROR_SUCCESS;
  }

 private:
  DWORD Gone() const { return device_->Unplugged() ? ERROR_ACCESS_DENIED : ERROR_SUCCESS; }

  const std::shared_ptr<sim::SimDevice> device_;
  DeviceEvents& events_;
  const std::unique_ptr<sim::PortClaim> claim_;
  sim::SimDevice::LineCounts seenLines_{};
};

}  // namespace

DWORD OpenSimulatedBackend(std::string_view name, std::string_view port, bool exclusive,
                           DeviceEvents& events, std::unique_ptr<DeviceBackend>& backend) {
  std::shared_ptr<sim::SimDevice> device = sim::FindSimulatedDevice(name);
  if (!device) return ERROR_FILE_NOT_FOUND;
  std::unique_ptr<sim::PortClaim> claim;
  if (!port.empty()) {
    if (const DWORD error = sim::ClaimPort(port, exclusive, claim)) return error;
  }
  if (const DWORD error = device->Open(exclusive, events)) return error;
  backend = std::make_unique<SimBackend>(std::move(device), events, std::move(claim));
  return ERROR_SUCCESS;
}

}  // namespace w32::posix
