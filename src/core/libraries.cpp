// Run-time loading of libraries for plug-ins.  The names of the Windows
// system libraries a plug-in asks for resolve to the system layer's module,
// which implements their functions on this platform.
#include <dlfcn.h>

#include <string>

#include "plugins.h"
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

void* OpenSystemLayer() {
  // Normally loaded already, as a dependency of the plug-in that asks.
  if (void* loaded = dlopen(kSystemLayerModule, RTLD_NOW | RTLD_NOLOAD)) return loaded;
  const std::string path = PrivateModuleDirectory() + "/" + kSystemLayerModule;
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

}  // namespace

ViStatus LibLoad(const char* name, VcoreModule* module) {
  if (!name || !module) return VI_ERROR_USER_BUF;
  void* handle = IsSystemLibrary(name) ? OpenSystemLayer() : dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (!handle) return VI_ERROR_LIBRARY_NFOUND;
  *module = handle;
  return VI_SUCCESS;
}

ViStatus LibGetProc(VcoreModule module, const char* name, VcoreProc* function) {
  if (!module || !name || !function) return VI_ERROR_USER_BUF;
  void* symbol = dlsym(module, name);
  if (!symbol) return VI_ERROR_LIBRARY_NFOUND;
  *function = reinterpret_cast<VcoreProc>(symbol);
  return VI_SUCCESS;
}

ViStatus LibFree(VcoreModule module) {
  if (!module) return VI_ERROR_INV_OBJECT;
  dlclose(module);
  return VI_SUCCESS;
}

}  // namespace core
