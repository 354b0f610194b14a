#include "session/attribute_table.h"

#include <cstring>

const AttrInfo kAttrInfoTable[kAttrInfoCount] = {
    {"VI_ATTR_RSRC_CLASS", VI_ATTR_RSRC_CLASS, kTypeString},
    {"VI_ATTR_ASRL_BAUD", VI_ATTR_ASRL_BAUD, kTypeU32},
    {"VI_ATTR_ASRL_DATA_BITS", VI_ATTR_ASRL_DATA_BITS, kTypeU16},
    {"VI_ATTR_ASRL_PARITY", VI_ATTR_ASRL_PARITY, kTypeU16},
    {"VI_ATTR_ASRL_STOP_BITS", VI_ATTR_ASRL_STOP_BITS, kTypeU16},
    {"VI_ATTR_ASRL_FLOW_CNTRL", VI_ATTR_ASRL_FLOW_CNTRL, kTypeU16},
    {"VI_ATTR_ASRL_REPLACE_CHAR", VI_ATTR_ASRL_REPLACE_CHAR, kTypeU8},
    {"VI_ATTR_ASRL_XON_CHAR", VI_ATTR_ASRL_XON_CHAR, kTypeU8},
    {"VI_ATTR_ASRL_XOFF_CHAR", VI_ATTR_ASRL_XOFF_CHAR, kTypeU8},
    {"VI_ATTR_ASRL_AVAIL_NUM", VI_ATTR_ASRL_AVAIL_NUM, kTypeU32},
    {"VI_ATTR_ASRL_RTS_STATE", VI_ATTR_ASRL_RTS_STATE, kTypeI16},
    {"VI_ATTR_ASRL_DTR_STATE", VI_ATTR_ASRL_DTR_STATE, kTypeI16},
    {"VI_ATTR_ASRL_CTS_STATE", VI_ATTR_ASRL_CTS_STATE, kTypeI16},
    {"VI_ATTR_ASRL_DSR_STATE", VI_ATTR_ASRL_DSR_STATE, kTypeI16},
    {"VI_ATTR_ASRL_DCD_STATE", VI_ATTR_ASRL_DCD_STATE, kTypeI16},
    {"VI_ATTR_ASRL_RI_STATE", VI_ATTR_ASRL_RI_STATE, kTypeI16},
};

ViStatus StoreU8(void* location, ViUInt8 value) {
  std::memcpy(location, &value, sizeof value);
  return VI_SUCCESS;
}

ViStatus StoreU16(void* location, ViUInt16 value) {
  std::memcpy(location, &value, sizeof value);
  return VI_SUCCESS;
}

ViStatus StoreU32(void* location, ViUInt32 value) {
  std::memcpy(location, &value, sizeof value);
  return VI_SUCCESS;
}

ViStatus StoreString(void* location, const char* text) {
  constexpr std::size_t kLocationSize = 256;
  const std::size_t length = strnlen(text, kLocationSize - 1);
  auto* destination = static_cast<char*>(location);
  std::memcpy(destination, text, length);
  destination[length] = '\0';
  return VI_SUCCESS;
}

ViStatus StoreState(void* location, ViInt16 state) {
  return StoreU16(location, static_cast<ViUInt16>(state));
}
