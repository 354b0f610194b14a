// The backend of a device object opened on a simulated device: each member
// first asks the device whether the system call it serves is to fail (an
// injected failure, or the device unplugged), then acts on the device.
#include <memory>

#include "posix/device_backend.h"
#include "sim/sim_device.h"
#include "sim/sim_registry.h"

namespace w32::posix {

namespace {

class SimBackend final : public DeviceBackend {
 public:
  SimBackend(std::shared_ptr<sim::SimDevice> device, DeviceEvents& events)
      : device_(std::move(device)), events_(events) {}
  ~SimBackend() override { device_->Close(events_); }
  SimBackend(const SimBackend&) = delete;
  SimBackend& operator=(const SimBackend&) = delete;

  int PollDescriptor() const override { return -1; }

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
    if (const DWORD error = device_->Failure("ClearCommError")) return error;
    device_->QueueCounts(received, unsent);
    return ERROR_SUCCESS;
  }

  DWORD Apply(const DCB& dcb) override {
    if (const DWORD error = device_->Failure("SetCommState")) return error;
    return device_->Apply(dcb);
  }

  DWORD ReadBack(DCB& dcb) override {
    if (const DWORD error = device_->Failure("GetCommState")) return error;
    device_->ReadBack(dcb);
    return ERROR_SUCCESS;
  }

  DWORD ModemStatus(DWORD& status) override {
    if (const DWORD error = device_->Failure("GetCommModemStatus")) return error;
    status = device_->ModemStatus();
    return ERROR_SUCCESS;
  }

  // Every change of a modem line wakes the device object.
  DWORD ModemSampleIntervalMs() const override { return 0; }

  DWORD Escape(DWORD function) override {
    if (const DWORD error = device_->Failure("EscapeCommFunction")) return error;
    device_->Escape(function);
    return ERROR_SUCCESS;
  }

  DWORD Purge(bool received, bool unsent) override {
    if (const DWORD error = device_->Failure("PurgeComm")) return error;
    device_->Purge(received, unsent);
    return ERROR_SUCCESS;
  }

  DWORD DrainTime(DWORD& ms) override {
    if (const DWORD error = device_->Failure("FlushFileBuffers")) return error;
    ms = device_->DrainTime();
    return ERROR_SUCCESS;
  }

  // Not a failure point of ClearCommError: the device object gathers errors
  // whenever it is touched, so a failure here would strike a random call.
  DWORD TakeErrors(DWORD& errors) override {
    errors = device_->TakeErrors();
    return ERROR_SUCCESS;
  }

  DWORD Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                DWORD& returned) override {
    returned = 0;
    if (const DWORD error = device_->Failure("DeviceIoControl")) return error;
    return device_->Control(code, in, inSize, out, outSize, returned);
  }

 private:
  const std::shared_ptr<sim::SimDevice> device_;
  DeviceEvents& events_;
};

}  // namespace

DWORD OpenSimulatedBackend(std::string_view name, bool exclusive, DeviceEvents& events,
                           std::unique_ptr<DeviceBackend>& backend) {
  std::shared_ptr<sim::SimDevice> device = sim::FindSimulatedDevice(name);
  if (!device) return ERROR_FILE_NOT_FOUND;
  if (const DWORD error = device->Open(exclusive, events)) return error;
  backend = std::make_unique<SimBackend>(std::move(device), events);
  return ERROR_SUCCESS;
}

}  // namespace w32::posix
