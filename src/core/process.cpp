// Process identity and time.  A port's owner is recorded as a process id; ids
// are reused, so a process counts as alive for that purpose only while it has
// a file of this user's runtime directory mapped, as every process using the
// shared port table does.
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime_dir.h"
#include "services.h"

namespace core {

namespace {

std::string ProcPath(ViUInt32 processId, const char* file) {
  return "/proc/" + std::to_string(processId) + "/" + file;
}

// Exists and is not a zombie (the state follows the name, which may hold
// blanks and parentheses, so it is found after the last ')').
bool IsRunning(ViUInt32 processId) {
  std::ifstream stat(ProcPath(processId, "stat"));
  std::string line;
  if (!std::getline(stat, line)) return false;
  const size_t nameEnd = line.rfind(')');
  if (nameEnd == std::string::npos || nameEnd + 2 >= line.size()) return false;
  const char state = line[nameEnd + 2];
  return state != 'Z' && state != 'X';
}

// The kernel lists mapped files by their resolved path.  Another user's
// process does not let us read its maps, so it never counts.
bool MapsRuntimeFile(ViUInt32 processId) {
  char* resolved = realpath(RuntimeDirPath().c_str(), nullptr);
  if (!resolved) return false;
  const std::string prefix = std::string(resolved) + "/";
  std::free(resolved);
  std::ifstream maps(ProcPath(processId, "maps"));
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::string field, file;
    for (int skip = 0; skip < 5; ++skip) fields >> field;
    std::getline(fields >> std::ws, file);
    if (file.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

ViUInt32 GetProcessId() {
  return static_cast<ViUInt32>(getpid());
}

ViUInt16 SameProcess(ViUInt32 a, ViUInt32 b) {
  return a == b;
}

ViStatus ProcessIsAlive(ViUInt32 processId, ViUInt16* alive) {
  if (!alive) return VI_ERROR_INV_PARAMETER;
  *alive =
      processId != 0 && processId <= INT_MAX && IsRunning(processId) && MapsRuntimeFile(processId);
  return VI_SUCCESS;
}

void Sleep(ViUInt32 ms) {
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

ViUInt32 GetTickMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const auto ms = static_cast<unsigned long long>(now.tv_sec) * 1000ULL +
                  static_cast<unsigned long long>(now.tv_nsec) / 1000000ULL;
  return static_cast<ViUInt32>(ms);
}

}  // namespace core
