// Run-time loading of libraries for plug-ins, on Windows.  The system's own
// libraries a plug-in asks for come from the system directory only, so a
// file of the same name planted beside the program or in the current
// directory is never loaded in their place.
#include <windows.h>

#include "services.h"

namespace core {

namespace {

constexpr const char* kSystemLibraries[] = {"setupapi.dll", "kernel32.dll", "advapi32.dll"};

bool IsSystemLibrary(const char* name) {
  for (const char* library : kSystemLibraries) {
    if (StrEqual(name, library)) return true;
  }
  return false;
}

}  // namespace

ViStatus LibLoad(const char* name, VcoreModule* module) {
  if (!name || !module) return VI_ERROR_USER_BUF;
  const DWORD search = IsSystemLibrary(name) ? LOAD_LIBRARY_SEARCH_SYSTEM32 : 0;
  const HMODULE handle = LoadLibraryExA(name, nullptr, search);
  if (!handle) return VI_ERROR_LIBRARY_NFOUND;
  *module = handle;
  return VI_SUCCESS;
}

ViStatus LibGetProc(VcoreModule module, const char* name, VcoreProc* function) {
  if (!module || !name || !function) return VI_ERROR_USER_BUF;
  const FARPROC symbol = GetProcAddress(static_cast<HMODULE>(module), name);
  if (!symbol) return VI_ERROR_LIBRARY_NFOUND;
  *function = reinterpret_cast<VcoreProc>(symbol);
  return VI_SUCCESS;
}

ViStatus LibFree(VcoreModule module) {
  if (!module) return VI_ERROR_INV_OBJECT;
  FreeLibrary(static_cast<HMODULE>(module));
  return VI_SUCCESS;
}

}  // namespace core
