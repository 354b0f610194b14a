#include "process_marker.h"

#include <cstdint>
#include <cstdio>

#include "runtime_dir.h"

namespace core {

namespace {

// FNV-1a: a stable digest of the runtime directory, the same in 32-bit and
// 64-bit processes, that keeps the event's name short.
std::uint64_t Digest(const std::string& text) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

}  // namespace

std::string ProcessMarkerName(HANDLE process, DWORD processId) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return {};
  char name[96];
  std::snprintf(name, sizeof name, "Local\\tessel-process-%lu-%08lx%08lx-%016llx",
                static_cast<unsigned long>(processId),
                static_cast<unsigned long>(created.dwHighDateTime),
                static_cast<unsigned long>(created.dwLowDateTime),
                static_cast<unsigned long long>(Digest(RuntimeDirPath())));
  return name;
}

bool MarkThisProcess() {
  static const HANDLE marker = [] {
    const std::string name = ProcessMarkerName(GetCurrentProcess(), GetCurrentProcessId());
    return name.empty() ? nullptr : CreateEventA(nullptr, TRUE, FALSE, name.c_str());
  }();
  return marker != nullptr;
}

}  // namespace core
