// A port's device is opened once, by the first session of the process on it,
// and closed once, when the last one leaves.
#include "config/config_records.h"
#include "frame/plugin_state.h"
#include "port/port_entry.h"
#include "port/serial_port.h"

namespace {

// A configured number too wide for its setting stays one that is refused.
ViUInt8 Narrowed(ViUInt16 value) {
  return static_cast<ViUInt8>(value > 0xFF ? 0xFF : value);
}

// A port without a configured record keeps the defaults; the flow control
// is programmed once the device is open.
LineValues StartingLineSettings(ViUInt16 port, ViUInt32 accessMode, ViUInt16* flowControl) {
  LineValues values;
  *flowControl = values.flowControl;
  if (accessMode & VI_LOAD_CONFIG) {
    ViUInt16 dataBits = values.dataBits;
    ViUInt16 stopBits = values.stopBits;
    GetConfiguredLineSettings(port, &values.baudRate, &dataBits, &stopBits, &values.parity,
                              flowControl);
    values.dataBits = Narrowed(dataBits);
    values.stopBits = Narrowed(stopBits);
  }
  values.inputQueueSize = 0;
  values.outputQueueSize = 0;
  return values;
}

}  // namespace

ViStatus PortEntry::OpenDevice(ViUInt16 port, const char* systemName, const LineValues& wanted) {
  LineValues opened;
  const ViStatus status = device_->Open(port, systemName, wanted, &opened);
  if (status >= VI_SUCCESS) line_.Reset(opened);
  return status;
}

ViStatus PortEntry::OpenPort(ViUInt16 port, ViUInt32 accessMode) {
  ViUInt16 flowControl = VI_ASRL_FLOW_NONE;
  const LineValues wanted = StartingLineSettings(port, accessMode, &flowControl);
  const ViUInt16 slotState = LoadSlotField(sharedPorts->slots[port].slotState);
  if (slotState == kSlotDisabled) return VI_ERROR_RSRC_NFOUND;
  char systemName[256] = {};
  const bool named =
      slotState == kSlotEnabled && GetConfiguredSystemName(port, systemName) >= VI_SUCCESS;
  ViStatus status = OpenDevice(port, named ? systemName : nullptr, wanted);
  if (status < VI_SUCCESS) return status;
  status = line_.Change(*device_, LineSettings::Apply::Always, [&](LineValues& next) {
    next.flowControl = flowControl;
    return VI_SUCCESS;
  });
  if (status < VI_SUCCESS) {
    device_->Close();
    return status == VI_ERROR_INV_PARAMETER ? VI_ERROR_NSUP_ATTR_STATE : status;
  }
  line_.DriveLine(*device_, kOpRtsOn);
  line_.DriveLine(*device_, identity_.Rs485() ? kOpDtrOff : kOpDtrOn);
  return status;
}

ViStatus PortEntry::ClosePort() {
  ViStatus status = VI_SUCCESS;
  if (device_) {
    if (isOpen_) {
      line_.DriveLine(*device_, kOpRtsOff);
      line_.DriveLine(*device_, kOpDtrOff);
      if (line_.Values().breakState == 1) line_.DriveLine(*device_, kOpBreakOff);
    }
    status = device_->Close();
    device_.reset();
  }
  // A replaced entry's port is held by its successor.
  if (identity_.PortNumber() != 0 && replaced_ == 0)
    sharedPorts->slots[identity_.PortNumber()].ownerProcessId = 0;
  return status;
}
