// The port's attribute changes.  A value is checked once, then changed
// through the port's line settings, which program the device and keep
// sessions changing one port from interleaving.
#include <optional>
#include <string>

#include "frame/plugin_state.h"
#include "frame/vcore.h"
#include "platform/port_platform.h"
#include "port/port_entry.h"
#include "port/serial_port.h"
#include "session/attribute_board.h"
#include "session/attribute_table.h"
#include "session/port_operations.h"

namespace {

// --- Line format ---------------------------------------------------------

enum class FormatField { Baud, Parity, DataBits, StopBits };

struct LineFormat {
  ViUInt32 baud;
  ViUInt32 parity;
  ViUInt32 dataBits;
  ViUInt32 stopBits;

  ViUInt32& operator[](FormatField field) {
    switch (field) {
      case FormatField::Baud:
        return baud;
      case FormatField::Parity:
        return parity;
      case FormatField::DataBits:
        return dataBits;
      case FormatField::StopBits:
        break;
    }
    return stopBits;
  }
};

LineFormat FormatOf(const LineValues& values) {
  return {values.baudRate, values.parity, values.dataBits, values.stopBits};
}

void StoreFormat(const LineFormat& format, LineValues& values) {
  values.baudRate = format.baud;
  values.parity = static_cast<ViUInt16>(format.parity);
  values.dataBits = static_cast<ViUInt8>(format.dataBits);
  values.stopBits = static_cast<ViUInt8>(format.stopBits);
}

// A value too wide for the 16-bit attribute is refused as it stands rather
// than cut down to something the validator accepts.
ViStatus Validate(FormatField field, ViUInt32 value) {
  if (field != FormatField::Baud && value > 0xFFFF) return VI_ERROR_NSUP_ATTR_STATE;
  const auto narrow = static_cast<ViUInt16>(value);
  switch (field) {
    case FormatField::Baud:
      return portPlatform->ValidateBaud(value);
    case FormatField::Parity:
      return portPlatform->ValidateParity(narrow);
    case FormatField::DataBits:
      return portPlatform->ValidateDataBits(narrow);
    case FormatField::StopBits:
      break;
  }
  return portPlatform->ValidateStopBits(narrow);
}

// Why a device refused a format: 5 data bits go only with 1 or 2 stop bits,
// 1.5 stop bits only with 5 data bits.
bool ConflictsWithOtherField(FormatField field, ViUInt32 value, const LineFormat& kept) {
  if (field == FormatField::DataBits) {
    return (value == 5 && kept.stopBits == VI_ASRL_STOP_TWO) ||
           (value != 5 && kept.stopBits == VI_ASRL_STOP_ONE5);
  }
  return (value == VI_ASRL_STOP_TWO && kept.dataBits == 5) ||
         (value == VI_ASRL_STOP_ONE5 && kept.dataBits != 5);
}

ViStatus RefusedFormatStatus(FormatField field, ViUInt32 value, const LineFormat& kept) {
  if (field == FormatField::Baud || field == FormatField::Parity) return VI_ERROR_NSUP_ATTR_STATE;
  return ConflictsWithOtherField(field, value, kept) ? VI_ERROR_INV_SETUP : VI_ERROR_SYSTEM_ERROR;
}

// A format the device refuses is never taken: the port keeps working with
// the one it had.  The device's reason is reported with the refusal.
ViStatus ChangeLineFormat(PortEntry& port, FormatField field, ViUInt32 value) {
  if (Validate(field, value) < VI_SUCCESS) return VI_ERROR_NSUP_ATTR_STATE;
  LineFormat kept{};
  const ViStatus status =
      port.Line().Change(*port.Device(), LineSettings::Apply::WhenChanged, [&](LineValues& next) {
        kept = FormatOf(next);
        LineFormat wanted = kept;
        wanted[field] = value;
        StoreFormat(wanted, next);
        return VI_SUCCESS;
      });
  if (status >= VI_SUCCESS || status == VI_ERROR_CONN_LOST) return status;
  const std::string reason = LastSystemReason();
  const ViStatus refused = RefusedFormatStatus(field, value, kept);
  if (!reason.empty()) vcoreNoteReason(refused, reason.c_str());
  return refused;
}

// --- Special characters ----------------------------------------------------

enum class SpecialChar { Replace, Xon, Xoff };

ViUInt8& CharOf(SpecialChar which, LineValues& values) {
  switch (which) {
    case SpecialChar::Replace:
      return values.replaceChar;
    case SpecialChar::Xon:
      return values.xonChar;
    case SpecialChar::Xoff:
      break;
  }
  return values.xoffChar;
}

ViStatus ChangeSpecialChar(PortEntry& port, SpecialChar which, ViUInt32 value) {
  return port.Line().Change(*port.Device(), LineSettings::Apply::WhenChanged,
                            [&](LineValues& next) {
                              CharOf(which, next) = static_cast<ViUInt8>(value);
                              return VI_SUCCESS;
                            });
}

// Flow control and NUL discarding reach the device even when they stay as
// they were.
template <typename Edit>
ViStatus Reprogram(PortEntry& port, Edit edit) {
  return port.Line().Change(*port.Device(), LineSettings::Apply::Always, [&](LineValues& next) {
    edit(next);
    return VI_SUCCESS;
  });
}

// --- Control lines ---------------------------------------------------------

// VI_STATE_ASSERTED or VI_STATE_UNASSERTED as a 16-bit signed number.
std::optional<bool> AssertedOf(ViUInt32 value) {
  const auto state = static_cast<ViInt16>(value);
  if (state == VI_STATE_ASSERTED) return true;
  if (state == VI_STATE_UNASSERTED) return false;
  return std::nullopt;
}

// A line the port drives.  flowAllows is false when the flow control owns
// the line (or, for the transmit switch, does not use it).
template <typename FlowAllows>
ViStatus ChangeLine(PortEntry& port, ViUInt32 value, FlowAllows flowAllows, ViUInt32 onOp,
                    ViUInt32 offOp) {
  const std::optional<bool> asserted = AssertedOf(value);
  if (!asserted) return VI_ERROR_NSUP_ATTR_STATE;
  return port.Line().DriveLine(
      *port.Device(), *asserted ? onOp : offOp, [&](const LineValues& now) {
        return flowAllows(now.flowControl) ? VI_SUCCESS : VI_ERROR_INV_SETUP;
      });
}

bool FlowLeavesRts(ViUInt16 flow) {
  return !(flow & VI_ASRL_FLOW_RTS_CTS);
}
bool FlowLeavesDtr(ViUInt16 flow) {
  return !(flow & VI_ASRL_FLOW_DTR_DSR);
}
bool AnyFlow(ViUInt16) {
  return true;
}
bool FlowUsesXon(ViUInt16 flow) {
  return (flow & VI_ASRL_FLOW_XON_XOFF) != 0;
}

// DCD and RI are outputs only of a board port working as DCE.
ViStatus ChangeOutputLine(PortEntry& port, ViUInt32 value, ViUInt32 onOp, ViUInt32 offOp) {
  if (!IsRs232BoardPort(port)) return VI_ERROR_ATTR_READONLY;
  const std::optional<bool> asserted = AssertedOf(value);
  if (!asserted) return VI_ERROR_NSUP_ATTR_STATE;
  return port.Line().Exclusive([&] {
    CacheRs232WireMode(port);
    if (port.Requests().WireMode() == VI_ASRL_WIRE_232_DTE) return VI_ERROR_ATTR_READONLY;
    return port.Device()->SetLineState(*asserted ? onOp : offOp);
  });
}

ViStatus ChangeWireMode(PortEntry& port, ViUInt32 value) {
  const auto mode = static_cast<ViInt16>(value);
  if (port.Identity().Rs485()) {
    if (mode < VI_ASRL_WIRE_485_4 || mode > VI_ASRL_WIRE_485_2_AUTO) {
      return VI_ERROR_NSUP_ATTR_STATE;
    }
    return port.Line().Exclusive([&] { return port.Device()->Set485WireMode(mode); });
  }
  if (!IsRs232BoardPort(port)) return VI_ERROR_NSUP_ATTR;
  if (mode < VI_ASRL_WIRE_232_DTE || mode > VI_ASRL_WIRE_232_AUTO) return VI_ERROR_NSUP_ATTR_STATE;
  return port.Line().Exclusive(
      [&] { return port.Device()->Set232WireMode(static_cast<ViUInt16>(mode)); });
}

bool IsReadOnly(ViAttr attribute) {
  switch (attribute) {
    case VI_ATTR_RSRC_CLASS:
    case VI_ATTR_RSRC_NAME:
    case VI_ATTR_RSRC_IMPL_VERSION:
    case VI_ATTR_RSRC_SPEC_VERSION:
    case VI_ATTR_RSRC_MANF_ID:
    case VI_ATTR_RSRC_MANF_NAME:
    case VI_ATTR_INTF_INST_NAME:
    case VI_ATTR_ASRL_AVAIL_NUM:
    case VI_ATTR_ASRL_CTS_STATE:
    case VI_ATTR_ASRL_DSR_STATE:
      return true;
  }
  return false;
}

}  // namespace

ViStatus session::SetAttribute(PortEntry& port, ViAttr attribute, ViUInt32 value) {
  switch (attribute) {
    case VI_ATTR_ASRL_BAUD:
      return ChangeLineFormat(port, FormatField::Baud, value);
    case VI_ATTR_ASRL_DATA_BITS:
      return ChangeLineFormat(port, FormatField::DataBits, value);
    case VI_ATTR_ASRL_PARITY:
      return ChangeLineFormat(port, FormatField::Parity, value);
    case VI_ATTR_ASRL_STOP_BITS:
      return ChangeLineFormat(port, FormatField::StopBits, value);
    case VI_ATTR_ASRL_FLOW_CNTRL: {
      ViUInt16 flow = 0;
      if (StoreInRange(flow, value, 0, 7) < VI_SUCCESS) return VI_ERROR_NSUP_ATTR_STATE;
      return Reprogram(port, [&](LineValues& next) { next.flowControl = flow; });
    }
    case VI_ATTR_ASRL_DISCARD_NULL:
      if (value != VI_FALSE && value != VI_TRUE) return VI_ERROR_NSUP_ATTR_STATE;
      return Reprogram(port, [&](LineValues& next) { next.discardNull = value != 0 ? 1 : 0; });
    case VI_ATTR_ASRL_REPLACE_CHAR:
      return ChangeSpecialChar(port, SpecialChar::Replace, value);
    case VI_ATTR_ASRL_XON_CHAR:
      return ChangeSpecialChar(port, SpecialChar::Xon, value);
    case VI_ATTR_ASRL_XOFF_CHAR:
      return ChangeSpecialChar(port, SpecialChar::Xoff, value);
    case VI_ATTR_ASRL_RTS_STATE:
      return ChangeLine(port, value, FlowLeavesRts, kOpRtsOn, kOpRtsOff);
    case VI_ATTR_ASRL_DTR_STATE:
      return ChangeLine(port, value, FlowLeavesDtr, kOpDtrOn, kOpDtrOff);
    case VI_ATTR_ASRL_BREAK_STATE:
      return ChangeLine(port, value, AnyFlow, kOpBreakOn, kOpBreakOff);
    case VI_ATTR_ASRL_ALLOW_TRANSMIT:
      return ChangeLine(port, value, FlowUsesXon, kOpXon, kOpXoff);
    case VI_ATTR_ASRL_DCD_STATE:
      return ChangeOutputLine(port, value, kOpDcdOn, kOpDcdOff);
    case VI_ATTR_ASRL_RI_STATE:
      return ChangeOutputLine(port, value, kOpRiOn, kOpRiOff);
    case VI_ATTR_ASRL_WIRE_MODE:
      return ChangeWireMode(port, value);
  }
  return IsReadOnly(attribute) ? VI_ERROR_ATTR_READONLY : VI_ERROR_NSUP_ATTR;
}
