// A port's device is opened once, by the first session of the process on it,
// and closed once, when the last one leaves.
#include "config/config_records.h"
#include "frame/plugin_state.h"
#include "port/port_entry.h"
#include "port/serial_port.h"

namespace {

// What a port starts from without a configured record: 9600 8N1, no flow
// control.
struct LineSettings {
  ViUInt32 baud = 9600;
  ViUInt16 dataBits = 8;
  ViUInt16 stopBits = VI_ASRL_STOP_ONE;
  ViUInt16 parity = VI_ASRL_PAR_NONE;
  ViUInt16 flowControl = VI_ASRL_FLOW_NONE;
};

// A port without a record keeps the defaults.
LineSettings StartingLineSettings(ViUInt16 port, ViUInt32 accessMode) {
  LineSettings settings;
  if (accessMode & VI_LOAD_CONFIG) {
    GetConfiguredLineSettings(port, &settings.baud, &settings.dataBits, &settings.stopBits,
                              &settings.parity, &settings.flowControl);
  }
  return settings;
}

}  // namespace

ViStatus PortEntry::OpenPort(ViUInt16 port, ViUInt32 accessMode) {
  const LineSettings line = StartingLineSettings(port, accessMode);
  const ViUInt16 slotState = LoadSlotField(sharedPorts->slots[port].slotState);
  if (slotState == kSlotDisabled) return VI_ERROR_RSRC_NFOUND;
  char systemName[256] = {};
  const bool named =
      slotState == kSlotEnabled && GetConfiguredSystemName(port, systemName) >= VI_SUCCESS;
  ViStatus status = device->Open(port, named ? systemName : nullptr, line.baud, line.parity,
                                 line.dataBits, line.stopBits, 0, 0);
  if (status < VI_SUCCESS) return status;
  status = device->SetFlowControl(line.flowControl);
  if (status < VI_SUCCESS) {
    device->Close();
    return status == VI_ERROR_INV_PARAMETER ? VI_ERROR_NSUP_ATTR_STATE : status;
  }
  device->SetLineState(kOpRtsOn);
  device->SetLineState(interfaceKind == kInterfaceRs485 ? kOpDtrOff : kOpDtrOn);
  return status;
}

ViStatus PortEntry::ClosePort() {
  ViStatus status = VI_SUCCESS;
  if (device) {
    if (isOpen) {
      device->SetLineState(kOpRtsOff);
      device->SetLineState(kOpDtrOff);
      if (breakState == 1) device->SetLineState(kOpBreakOff);
    }
    status = device->Close();
    device.reset();
  }
  // A replaced entry's port is held by its successor.
  if (portNumber != 0 && replaced == 0) sharedPorts->slots[portNumber].ownerProcessId = 0;
  return status;
}
