// Environment variables that name places.  One that is set but empty counts
// as unset, as the shell's ${VAR:-default} and the XDG base directory rules
// treat it.
#ifndef TESSEL_CORE_ENVIRONMENT_H
#define TESSEL_CORE_ENVIRONMENT_H

#include <cstdlib>

namespace core {

// The value of the variable, or null when it is unset or empty.
inline const char* NonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

}  // namespace core

#endif  // TESSEL_CORE_ENVIRONMENT_H
