// What every transfer of a session keeps track of besides the call's budget:
// the END bit and data mask of the port's character size, and the caller's
// count.
#ifndef TESSEL_ASRL_SESSION_TRANSFER_H
#define TESSEL_ASRL_SESSION_TRANSFER_H

#include "session/session_io_settings.h"
#include "visa.h"

// The highest data bit of a character of dataBits (5..8) bits: it marks END
// in last-bit mode.
inline ViByte EndBitOf(ViUInt8 dataBits) {
  return static_cast<ViByte>(1u << (dataBits - 1));
}
// The bits a character of dataBits bits carries.
inline ViByte DataMaskOf(ViUInt8 dataBits) {
  return static_cast<ViByte>(0xFFu >> (8 - dataBits));
}

// The caller's count location may be missing; the count then goes nowhere.
inline void StoreCount(ViUInt32* countLocation, ViUInt32 count) {
  if (countLocation) *countLocation = count;
}

#endif  // TESSEL_ASRL_SESSION_TRANSFER_H
