// The attribute entry points of a serial session: its own I/O settings are
// read and stored here, under the session's settings lock; everything that
// describes the port goes to the port (session/port_operations.h), so all
// sessions on one port see the same line settings.  The core checked the
// session's access (a lock held by another session) before a change came
// here.
#include <mutex>
#include <optional>

#include "frame/vcore.h"
#include "session/attribute_table.h"
#include "session/port_operations.h"
#include "session/serial_instr_sesn.h"

namespace {

// The trigger is always the software one; while trigger events are enabled
// it cannot be changed at all.
ViStatus CheckTriggerId(CoreSessionRecord* coreSession, ViUInt32 value) {
  ViUInt16 enabled = 0;
  if (vcoreEventIsEnabled(coreSession, VI_EVENT_TRIG, &enabled) >= VI_SUCCESS && enabled != 0) {
    return VI_ERROR_ATTR_READONLY;
  }
  return (value & 0xFFFF) == 0xFFFF ? VI_SUCCESS : VI_ERROR_NSUP_ATTR_STATE;
}

// A setting of the session's own; none for the attributes of the port.
std::optional<ViStatus> SetSessionSetting(SessionIoSettings& io, ViAttr attribute, ViUInt32 value) {
  switch (attribute) {
    case VI_ATTR_SEND_END_EN:
      return StoreInRange(io.sendEndEnabled, value, VI_FALSE, VI_TRUE);
    case VI_ATTR_TERMCHAR:
      return StoreInRange(io.termChar, value, 0, 0xFF);
    case VI_ATTR_TMO_VALUE:
      io.timeoutMs = value;
      return VI_SUCCESS;
    case VI_ATTR_IO_PROT:
      if (value != VI_PROT_NORMAL && value != VI_PROT_4882_STRS) return VI_ERROR_NSUP_ATTR_STATE;
      io.ioProtocol = static_cast<ViUInt16>(value);
      return VI_SUCCESS;
    case VI_ATTR_DMA_ALLOW_EN:
      return value == 0 ? VI_SUCCESS : VI_WARN_NSUP_ATTR_STATE;
    case VI_ATTR_SUPPRESS_END_EN:
      return StoreInRange(io.suppressEndEnabled, value, VI_FALSE, VI_TRUE);
    case VI_ATTR_TERMCHAR_EN:
      return StoreInRange(io.termCharEnabled, value, VI_FALSE, VI_TRUE);
    case VI_ATTR_ASRL_END_IN:
      return StoreInRange(io.endIn, value, VI_ASRL_END_NONE, VI_ASRL_END_TERMCHAR);
    case VI_ATTR_ASRL_END_OUT:
      return StoreInRange(io.endOut, value, VI_ASRL_END_NONE, VI_ASRL_END_BREAK);
    case VI_ATTR_ASRL_BREAK_LEN:
      return StoreInRange(io.breakLength, value, 1, 500);
  }
  return std::nullopt;
}

}  // namespace

ViStatus SerialInstrSesn::LookupAttribute(const char* name, ViUInt16* found, ViUInt16* typeCode,
                                          ViUInt32* attrId, void*) {
  for (const AttrInfo& info : kAttrInfoTable) {
    if (vcoreStrEqual(name, info.name) != 1) continue;
    *typeCode = static_cast<ViUInt16>(info.typeCode);
    *attrId = info.attributeId;
    *found = 1;
    return VI_SUCCESS;
  }
  return VI_ERROR_NSUP_ATTR;
}

ViStatus SerialInstrSesn::viGetAttribute(ViAttr attribute, void* value) {
  const SessionIoSettings io = CallSettings();
  switch (attribute) {
    case VI_ATTR_SEND_END_EN:
      return StoreU16(value, io.sendEndEnabled);
    case VI_ATTR_TERMCHAR:
      return StoreU8(value, io.termChar);
    case VI_ATTR_TMO_VALUE:
      return StoreU32(value, io.timeoutMs);
    case VI_ATTR_IO_PROT:
      return StoreU16(value, io.ioProtocol);
    case VI_ATTR_DMA_ALLOW_EN:
      return StoreU16(value, VI_FALSE);
    case VI_ATTR_SUPPRESS_END_EN:
      return StoreU16(value, io.suppressEndEnabled);
    case VI_ATTR_TERMCHAR_EN:
      return StoreU16(value, io.termCharEnabled);
    case VI_ATTR_ASRL_END_IN:
      return StoreU16(value, io.endIn);
    case VI_ATTR_ASRL_END_OUT:
      return StoreU16(value, io.endOut);
    case VI_ATTR_TRIG_ID:
      return StoreState(value, VI_TRIG_SW);
    case VI_ATTR_ASRL_BREAK_LEN:
      return StoreState(value, io.breakLength);
  }
  return session::GetAttribute(*portEntry, attribute, value);
}

ViStatus SerialInstrSesn::viSetAttribute(ViAttr attribute, ViAttrState state) {
  const auto value = static_cast<ViUInt32>(state);
  {
    std::lock_guard guard(settingsLock);
    if (const std::optional<ViStatus> stored = SetSessionSetting(ioSettings, attribute, value)) {
      return *stored;
    }
  }
  if (attribute == VI_ATTR_TRIG_ID) return CheckTriggerId(coreSession, value);
  return session::SetAttribute(*portEntry, attribute, value);
}
