// Changing what the system layer says about the system itself, for tests.
#ifndef TESSEL_WIN32_SYSTEM_TEST_API_H
#define TESSEL_WIN32_SYSTEM_TEST_API_H

#include "w32.h"

namespace w32test {

// GetVersionExA reports `version` (all but its dwOSVersionInfoSize) until
// ResetSystemVersion; its default is a current NT version.
void SetSystemVersion(const w32::OSVERSIONINFOA& version);
void ResetSystemVersion();

}  // namespace w32test

#endif  // TESSEL_WIN32_SYSTEM_TEST_API_H
