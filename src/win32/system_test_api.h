// Changing what the system layer says about the system itself, for tests.
#ifndef TESSEL_WIN32_SYSTEM_TEST_API_H
#define TESSEL_WIN32_SYSTEM_TEST_API_H

#include <cstddef>

#include "w32.h"

namespace w32test {

// GetVersionExA reports `version` (all but its dwOSVersionInfoSize) until
// ResetSystemVersion; its default is a current NT version.
void SetSystemVersion(const w32::OSVERSIONINFOA& version);
void ResetSystemVersion();

// How many handles are open (kernel objects and registry keys), for tests
// that check nothing is left behind.
std::size_t OpenHandleCount();

// How many threads are inside WaitForCommActivity on the device `device`
// names (0 for a handle that names none), for tests that act once a wait
// has begun.
int ActivityWaiterCount(w32::HANDLE device);

}  // namespace w32test

#endif  // TESSEL_WIN32_SYSTEM_TEST_API_H
