// No exception leaves the C API: a program in C cannot catch one, and one
// that is not caught ends the process.  Running out of memory becomes
// VI_ERROR_ALLOC, anything else VI_ERROR_SYSTEM_ERROR.
#ifndef TESSEL_CORE_API_GUARD_H
#define TESSEL_CORE_API_GUARD_H

#include <new>

#include "config_look.h"
#include "diagnosis.h"
#include "visa.h"

namespace core {

template <typename Body>
ViStatus ApiCall(const char* function, ViObject vi, Body body) noexcept {
  BeginPublicCall();
  const CallConfigLook look;
  ViStatus status;
  try {
    status = body();
  } catch (const std::bad_alloc&) {
    status = VI_ERROR_ALLOC;
  } catch (...) {
    status = VI_ERROR_SYSTEM_ERROR;
  }
  return EndPublicCall(function, vi, status);
}

}  // namespace core

#endif  // TESSEL_CORE_API_GUARD_H
