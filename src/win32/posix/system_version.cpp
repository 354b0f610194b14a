// The system's version, which callers use to choose between the ways older
// and newer systems describe their devices.  This layer offers the newer
// ways, so it reports a current NT version unless a test says otherwise.
#include <mutex>
#include <optional>

#include "posix/handle_table.h"
#include "system_test_api.h"
#include "w32.h"

namespace w32 {

namespace {

std::mutex versionMutex;
std::optional<OSVERSIONINFOA> versionSet;

OSVERSIONINFOA CurrentVersion() {
  std::lock_guard lock(versionMutex);
  if (versionSet) return *versionSet;
  OSVERSIONINFOA version{};
  version.dwMajorVersion = 6;
  version.dwMinorVersion = 2;
  version.dwBuildNumber = 9200;
  version.dwPlatformId = VER_PLATFORM_WIN32_NT;
  return version;
}

}  // namespace

BOOL GetVersionExA(LPOSVERSIONINFOA info) {
  if (info == nullptr) return posix::Fail(ERROR_NOACCESS);
  if (info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOA)) {
    return posix::Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  const DWORD size = info->dwOSVersionInfoSize;
  *info = CurrentVersion();
  info->dwOSVersionInfoSize = size;
  info->szCSDVersion[sizeof info->szCSDVersion - 1] = '\0';
  return TRUE;
}

}  // namespace w32

namespace w32test {

void SetSystemVersion(const w32::OSVERSIONINFOA& version) {
  std::lock_guard lock(w32::versionMutex);
  w32::versionSet = version;
}

void ResetSystemVersion() {
  std::lock_guard lock(w32::versionMutex);
  w32::versionSet.reset();
}

}  // namespace w32test
