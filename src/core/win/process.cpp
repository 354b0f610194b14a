// Process identity and time, on Windows.  A port's owner is recorded as a
// process id; ids are reused, so a process counts as alive for that purpose
// only while it runs and is the process that opened this user's shared
// blocks (process_marker.h).
#include <windows.h>

#include <string>

#include "process_marker.h"
#include "services.h"

namespace core {

namespace {

// A process that cannot be opened (gone, or another user's) never counts.
bool IsTableUser(DWORD processId) {
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
  if (!process) return false;
  DWORD exitCode = 0;
  bool running = GetExitCodeProcess(process, &exitCode) && exitCode == STILL_ACTIVE;
  const std::string marker = running ? ProcessMarkerName(process, processId) : std::string();
  CloseHandle(process);
  if (marker.empty()) return false;
  const HANDLE event = OpenEventA(SYNCHRONIZE, FALSE, marker.c_str());
  if (!event) return false;
  CloseHandle(event);
  return true;
}

}  // namespace

ViUInt32 GetProcessId() {
  return GetCurrentProcessId();
}

ViUInt16 SameProcess(ViUInt32 a, ViUInt32 b) {
  return a == b;
}

ViStatus ProcessIsAlive(ViUInt32 processId, ViUInt16* alive) {
  if (!alive) return VI_ERROR_INV_PARAMETER;
  *alive = processId != 0 && IsTableUser(processId);
  return VI_SUCCESS;
}

void Sleep(ViUInt32 ms) {
  ::Sleep(ms);
}

ViUInt32 GetTickMs() {
  return static_cast<ViUInt32>(GetTickCount64());
}

}  // namespace core
