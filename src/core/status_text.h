// Plain-English descriptions of the library's completion and error codes.
#ifndef TESSEL_CORE_STATUS_TEXT_H
#define TESSEL_CORE_STATUS_TEXT_H

#include "visa.h"

namespace core {

// The description of a status, at most 255 characters; nullptr for a value
// that is not one of the library's statuses.
const char* StatusText(ViStatus status);

}  // namespace core

#endif  // TESSEL_CORE_STATUS_TEXT_H
