// The attributes a resource search may name, and the stores that hand an
// attribute value to the caller in the attribute's own width: a 16-bit
// attribute never writes more than 2 bytes into the caller's location.
#ifndef TESSEL_ASRL_SESSION_ATTRIBUTE_TABLE_H
#define TESSEL_ASRL_SESSION_ATTRIBUTE_TABLE_H

#include "visa.h"

// The core's codes of attribute value types.
constexpr ViUInt32 kTypeU8 = 2;
constexpr ViUInt32 kTypeI16 = 3;
constexpr ViUInt32 kTypeU16 = 4;
constexpr ViUInt32 kTypeU32 = 6;
constexpr ViUInt32 kTypeString = 11;

struct AttrInfo {
  char name[80];
  ViUInt32 attributeId;
  ViUInt32 typeCode;
};

constexpr int kAttrInfoCount = 16;
extern const AttrInfo kAttrInfoTable[kAttrInfoCount];

// The caller's location need not be aligned for the type.  Each returns
// VI_SUCCESS.
ViStatus StoreU8(void* location, ViUInt8 value);
ViStatus StoreU16(void* location, ViUInt16 value);
ViStatus StoreU32(void* location, ViUInt32 value);
// A string with its NUL; the caller's location holds 256 bytes, and a
// longer text is cut to fit.
ViStatus StoreString(void* location, const char* text);
// A VI_STATE_* value, or another signed 16-bit state, as ViInt16.
ViStatus StoreState(void* location, ViInt16 state);

// Stores value into a narrower field when it is within low..high, else
// refuses it and leaves the field alone.
template <typename Field>
ViStatus StoreInRange(Field& field, ViUInt32 value, ViInt32 low, ViInt32 high) {
  const auto number = static_cast<ViInt32>(value);
  if (number < low || number > high) return VI_ERROR_NSUP_ATTR_STATE;
  field = static_cast<Field>(number);
  return VI_SUCCESS;
}

#endif  // TESSEL_ASRL_SESSION_ATTRIBUTE_TABLE_H
