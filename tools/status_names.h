// Names and hints for completion codes.
#ifndef TESSEL_TOOLS_STATUS_NAMES_H
#define TESSEL_TOOLS_STATUS_NAMES_H

#include <string>

#include "visa.h"

namespace tool {

// "VI_ERROR_TMO" for 0xBFFF0015; the code in hexadecimal for one visa.h does
// not name.
std::string StatusName(ViStatus status);

}  // namespace tool

#endif  // TESSEL_TOOLS_STATUS_NAMES_H
