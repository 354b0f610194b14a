// Who the library is, as the resource manager and every session report it
// (VI_ATTR_RSRC_MANF_NAME, VI_ATTR_RSRC_MANF_ID, VI_ATTR_RSRC_IMPL_VERSION,
// VI_ATTR_RSRC_SPEC_VERSION): the core and its serial plug-in are one
// library to the application, so they give one identity.
#ifndef TESSEL_COMMON_IDENTITY_H
#define TESSEL_COMMON_IDENTITY_H

#include "visa.h"

namespace tessel_identity {

inline constexpr const char* kManufacturerName = "Tessel";
inline constexpr ViUInt16 kManufacturerId = 0x3FFF;
// The project's version, from CMake (TESSEL_IMPL_VERSION, encoded as VISA
// encodes versions).
inline constexpr ViUInt32 kImplementationVersion = TESSEL_IMPL_VERSION;
// The version of the VISA standard the library implements.
inline constexpr ViUInt32 kSpecVersion = VI_SPEC_VERSION;

}  // namespace tessel_identity

#endif  // TESSEL_COMMON_IDENTITY_H
