// setenv and unsetenv, which the shared tests use to set the scene and the C
// runtime on Windows lacks; included ahead of every test source there.  A
// variable is set in the C runtime's copy of the environment, which getenv
// reads, and in the process's own, which child processes inherit.
#ifndef TESSEL_TESTS_WINDOWS_SUPPORT_POSIX_ENV_H
#define TESSEL_TESTS_WINDOWS_SUPPORT_POSIX_ENV_H

#include <stdlib.h>

// As windows.h declares it; that header is not for every test source.
extern "C" __declspec(dllimport) int __stdcall SetEnvironmentVariableA(const char* name,
                                                                       const char* value);

inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && getenv(name)) return 0;
  SetEnvironmentVariableA(name, value);
  return _putenv_s(name, value);
}

inline int unsetenv(const char* name) {
  SetEnvironmentVariableA(name, nullptr);
  return _putenv_s(name, "");
}

#endif  // TESSEL_TESTS_WINDOWS_SUPPORT_POSIX_ENV_H
