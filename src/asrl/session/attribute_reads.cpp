// The port's attributes: everything that describes the port comes from its
// PortEntry, so all sessions on one port read the same line settings.
#include "config/config_records.h"
#include "frame/vcore.h"
#include "identity.h"
#include "port/port_entry.h"
#include "port/serial_port.h"
#include "session/attribute_board.h"
#include "session/attribute_table.h"
#include "session/port_operations.h"

namespace {

// A modem or control line as VI_STATE_*; a device that cannot tell gives
// VI_STATE_UNKNOWN, not an error.
ViStatus StoreLine(PortEntry& port, ViInt32 lineId, void* location) {
  ViUInt32 raw = 0;
  if (port.Line().LineState(*port.Device(), lineId, &raw) < VI_SUCCESS) {
    return StoreState(location, VI_STATE_UNKNOWN);
  }
  return StoreState(location, raw != 0 ? VI_STATE_ASSERTED : VI_STATE_UNASSERTED);
}

// A line that flow control hands to the device, or that an RS-485 port does
// not have, is unknown without asking.
ViStatus StoreLineUnless(bool unknown, PortEntry& port, ViInt32 lineId, void* location) {
  if (unknown) return StoreState(location, VI_STATE_UNKNOWN);
  return StoreLine(port, lineId, location);
}

ViStatus StoreTransmitAllowed(PortEntry& port, void* location) {
  ViUInt32 raw = 0;
  port.Line().LineState(*port.Device(), kLineTransmitAllowed, &raw);
  return StoreU16(location, static_cast<ViUInt16>(raw));
}

// A failed read leaves the caller's location as it was.
ViStatus StoreConnected(PortEntry& port, void* location) {
  if (!IsRs232BoardPort(port)) return VI_ERROR_NSUP_ATTR;
  ViUInt16 connected = 0;
  const ViStatus status = port.Device()->GetConnected(&connected);
  if (status < VI_SUCCESS) return status;
  StoreU16(location, connected);
  return status;
}

// The driver is asked once; what it said stays cached as the port's wire mode.
ViStatus StoreWireMode(PortEntry& port, void* location) {
  switch (port.Identity().InterfaceKind()) {
    case kInterfaceRs485:
      if (port.Identity().BoardPort() && port.Requests().WireMode() == kWireModeUnknown) {
        ViUInt16 mode = kWireModeUnknown;
        port.Device()->Get485WireMode(&mode);
        port.Requests().SetWireMode(mode);
      }
      return StoreU16(location, port.Requests().WireMode());
    case kInterfaceRs232:
      if (!port.Identity().BoardPort()) return StoreU16(location, VI_ASRL_WIRE_232_DTE);
      CacheRs232WireMode(port);
      return StoreU16(location, port.Requests().WireMode());
  }
  return VI_ERROR_NSUP_ATTR;
}

ViStatus StoreLowLatency(PortEntry& port, void* location) {
  ViUInt16 inEffect = VI_FALSE;
  port.Device()->GetLowLatency(&inEffect);
  return StoreU16(location, inEffect);
}

// Read from the system at each call: nothing of it is kept with the port.
ViStatus StoreIdentity(PortEntry& port, ViAttr attribute, void* location) {
  w32::TERMINAL_IDENTITY identity{};
  if (const ViStatus status = port.Device()->GetIdentity(&identity); status < VI_SUCCESS) {
    return status;
  }
  switch (attribute) {
    case TESSEL_ATTR_ASRL_DEVICE_PATH:
      return StoreString(location, identity.DevicePath);
    case TESSEL_ATTR_ASRL_DEVICE_BY_ID:
      return StoreString(location, identity.SerialById);
  }
  if (identity.UsbDevice != 1) return VI_ERROR_NSUP_ATTR;
  switch (attribute) {
    case TESSEL_ATTR_ASRL_USB_VENDOR_ID:
      return StoreU16(location, identity.VendorId);
    case TESSEL_ATTR_ASRL_USB_PRODUCT_ID:
      return StoreU16(location, identity.ProductId);
    case TESSEL_ATTR_ASRL_USB_SERIAL_NUM:
      return StoreString(location, identity.SerialNumber);
    case TESSEL_ATTR_ASRL_USB_PRODUCT:
      return StoreString(location, identity.Product);
    case TESSEL_ATTR_ASRL_USB_MANUFACTURER:
      return StoreString(location, identity.Manufacturer);
  }
  return VI_ERROR_NSUP_ATTR;
}

ViStatus StoreAvailableCount(PortEntry& port, void* location) {
  ViUInt32 count = 0;
  const ViStatus status = session::GetAvailableCount(port, &count);
  if (status < VI_SUCCESS) return status;
  StoreU32(location, count);
  return status;
}

}  // namespace

ViStatus session::GetAttribute(PortEntry& port, ViAttr attribute, void* value) {
  const LineValues settings = port.Line().Values();
  const bool rs485 = port.Identity().Rs485();
  switch (attribute) {
    case VI_ATTR_RSRC_CLASS:
      return StoreString(value, "INSTR");
    case VI_ATTR_RSRC_NAME:
      return StoreString(value, CanonicalRsrcName(port.Identity().PortNumber()).c_str());
    case VI_ATTR_RSRC_IMPL_VERSION:
      return StoreU32(value, tessel_identity::kImplementationVersion);
    case VI_ATTR_RSRC_SPEC_VERSION:
      return StoreU32(value, tessel_identity::kSpecVersion);
    case VI_ATTR_RSRC_MANF_ID:
      return StoreU16(value, tessel_identity::kManufacturerId);
    case VI_ATTR_RSRC_MANF_NAME:
      return StoreString(value, tessel_identity::kManufacturerName);
    case VI_ATTR_INTF_INST_NAME:
      return StoreString(value, port.Identity().InstanceName());
    case VI_ATTR_ASRL_BAUD:
      return StoreU32(value, settings.baudRate);
    case VI_ATTR_ASRL_DATA_BITS:
      return StoreU16(value, settings.dataBits);
    case VI_ATTR_ASRL_PARITY:
      return StoreU16(value, settings.parity);
    case VI_ATTR_ASRL_STOP_BITS:
      return StoreU16(value, settings.stopBits);
    case VI_ATTR_ASRL_FLOW_CNTRL:
      return StoreU16(value, settings.flowControl);
    case VI_ATTR_ASRL_DISCARD_NULL:
      return StoreU16(value, settings.discardNull);
    case VI_ATTR_ASRL_REPLACE_CHAR:
      return StoreU8(value, settings.replaceChar);
    case VI_ATTR_ASRL_XON_CHAR:
      return StoreU8(value, settings.xonChar);
    case VI_ATTR_ASRL_XOFF_CHAR:
      return StoreU8(value, settings.xoffChar);
    case VI_ATTR_ASRL_AVAIL_NUM:
      return StoreAvailableCount(port, value);
    case VI_ATTR_ASRL_RTS_STATE:
      return StoreLineUnless(settings.flowControl & VI_ASRL_FLOW_RTS_CTS, port, kLineRts, value);
    case VI_ATTR_ASRL_CTS_STATE:
      return StoreLine(port, kLineCts, value);
    case VI_ATTR_ASRL_DTR_STATE:
      return StoreLineUnless(settings.flowControl & VI_ASRL_FLOW_DTR_DSR, port, kLineDtr, value);
    case VI_ATTR_ASRL_DSR_STATE:
      return StoreLineUnless(rs485, port, kLineDsr, value);
    case VI_ATTR_ASRL_RI_STATE:
      return StoreLineUnless(rs485, port, kLineRi, value);
    case VI_ATTR_ASRL_DCD_STATE:
      return StoreLineUnless(rs485, port, kLineDcd, value);
    case VI_ATTR_ASRL_BREAK_STATE:
      return StoreLine(port, kLineBreak, value);
    case VI_ATTR_ASRL_ALLOW_TRANSMIT:
      return StoreTransmitAllowed(port, value);
    case VI_ATTR_ASRL_CONNECTED:
      return StoreConnected(port, value);
    case VI_ATTR_ASRL_WIRE_MODE:
      return port.Line().Exclusive([&] { return StoreWireMode(port, value); });
    case TESSEL_ATTR_ASRL_LOW_LATENCY:
      return StoreLowLatency(port, value);
    case TESSEL_ATTR_ASRL_DEVICE_PATH:
    case TESSEL_ATTR_ASRL_DEVICE_BY_ID:
    case TESSEL_ATTR_ASRL_USB_VENDOR_ID:
    case TESSEL_ATTR_ASRL_USB_PRODUCT_ID:
    case TESSEL_ATTR_ASRL_USB_SERIAL_NUM:
    case TESSEL_ATTR_ASRL_USB_PRODUCT:
    case TESSEL_ATTR_ASRL_USB_MANUFACTURER:
      return StoreIdentity(port, attribute, value);
  }
  return VI_ERROR_NSUP_ATTR;
}

ViStatus session::GetAvailableCount(PortEntry& port, ViUInt32* count) {
  ViUInt32 waiting = 0;
  const ViStatus status = port.Device()->GetInputCount(&waiting);
  *count = waiting + port.ReadAhead().HeldCount();
  return status;
}
