// Loading of the plug-in modules, on Windows: the DLLs of TESSEL_PLUGIN_PATH
// (directories separated by ';', as Windows separates paths), else of
// tessel\ beside the core's own DLL.
#include "plugins.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <mutex>
#include <sstream>

#include "environment.h"
#include "op_tables.h"
#include "plugin_abi.h"
#include "runtime_dir.h"
#include "services.h"

namespace core {

namespace {

struct Attach {
  const std::string* path = nullptr;
  bool reported = false;
  bool attached = false;
};

Attach currentAttach;
std::vector<std::string> loadedPlugins;

std::vector<std::filesystem::path> PluginDirectories() {
  std::vector<std::filesystem::path> directories;
  if (const char* configured = tessel_env::NonEmptyEnv("TESSEL_PLUGIN_PATH")) {
    std::istringstream list(configured);
    for (std::string entry; std::getline(list, entry, ';');) {
      if (!entry.empty()) directories.emplace_back(entry);
    }
  } else {
    directories.emplace_back(std::filesystem::path(CoreLibraryDirectory()) / "tessel");
  }
  return directories;
}

std::vector<std::string> ModulesIn(const std::filesystem::path& directory) {
  std::vector<std::string> modules;
  std::error_code error;
  for (const auto& item : std::filesystem::directory_iterator(directory, error)) {
    std::string extension = item.path().extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == ".dll" && item.is_regular_file(error)) {
      modules.push_back(item.path().string());
    }
  }
  std::sort(modules.begin(), modules.end());
  return modules;
}

// Loading runs the module's DllMain, which attaches and reports the outcome
// (a DllMain that fails its attach fails the load); a module that did not
// attach is unloaded with its tables.  The module's own dependencies are
// looked for beside it first.
void LoadModule(const std::string& path) {
  currentAttach = Attach{&path};
  const HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  const bool attached = module && currentAttach.reported && currentAttach.attached;
  currentAttach = Attach{};
  if (attached) {
    loadedPlugins.push_back(path);
    return;
  }
  RemoveOpTablesOf(&path);
  if (module) FreeLibrary(module);
}

void LoadAll() {
  for (const auto& directory : PluginDirectories()) {
    for (const auto& module : ModulesIn(directory)) LoadModule(module);
  }
}

}  // namespace

ViStatus LoadPluginsOnce() {
  std::string runtimeDir;
  const ViStatus status = OpenRuntimeDir(&runtimeDir);
  if (status < VI_SUCCESS) return status;
  static std::once_flag once;
  std::call_once(once, LoadAll);
  return VI_SUCCESS;
}

const void* AttachingModule() {
  return currentAttach.path;
}

std::vector<std::string> LoadedPlugins() {
  return loadedPlugins;
}

std::string CoreLibraryDirectory() {
  HMODULE self = nullptr;
  char path[MAX_PATH];
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCSTR>(&LoadPluginsOnce), &self)) {
    return ".";
  }
  const DWORD length = GetModuleFileNameA(self, path, sizeof path);
  if (length == 0 || length == sizeof path) return ".";
  return std::filesystem::path(std::string(path, length)).parent_path().string();
}

void ModuleDetach(void*) {}

}  // namespace core

extern "C" void tesselCoreAttachResult(void*, int attached) {
  core::currentAttach.reported = true;
  core::currentAttach.attached = attached != 0;
}
