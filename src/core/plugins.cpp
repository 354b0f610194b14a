#include "plugins.h"

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <sstream>

#include "environment.h"
#include "op_tables.h"
#include "plugin_abi.h"
#include "runtime_dir.h"
#include "services.h"

namespace core {

const char kSystemLayerModule[] = "libtessel-w32.so.0";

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
    for (std::string entry; std::getline(list, entry, ':');) {
      if (!entry.empty()) directories.emplace_back(entry);
    }
  } else {
    directories.emplace_back(PrivateModuleDirectory());
  }
  return directories;
}

// A build tree has libtessel-w32.so beside the plug-ins, the link to the
// system layer's module through which they were linked: a library, not a
// plug-in.
bool IsSystemLayerLink(const std::filesystem::path& file) {
  return file.filename() == std::filesystem::path(kSystemLayerModule).stem();
}

std::vector<std::string> ModulesIn(const std::filesystem::path& directory) {
  std::vector<std::string> modules;
  std::error_code error;
  for (const auto& item : std::filesystem::directory_iterator(directory, error)) {
    if (item.path().extension() == ".so" && !IsSystemLayerLink(item.path()) &&
        item.is_regular_file(error)) {
      modules.push_back(item.path().string());
    }
  }
  std::sort(modules.begin(), modules.end());
  return modules;
}

// dlopen runs the module's constructor, which attaches and reports the
// outcome; a module that did not attach is unloaded with its tables.
void LoadModule(const std::string& path) {
  currentAttach = Attach{&path};
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  const bool attached = module && currentAttach.reported && currentAttach.attached;
  currentAttach = Attach{};
  if (attached) {
    loadedPlugins.push_back(path);
    return;
  }
  // The tables go first, as dlclose may unmap the module's code; this also runs when dlopen
  // failed.
  RemoveOpTablesOf(&path);
  if (module) dlclose(module);
}

void LoadAll() {
  for (const auto& directory : PluginDirectories()) {
    for (const auto& module : ModulesIn(directory)) LoadModule(module);
  }
}

}  // namespace

ViStatus LoadPluginsOnce() {
  std::string runtimeDir;
  // Checked on each call, before the once flag is used, so a refusal leaves the loading to a later
  // call.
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
  Dl_info info{};
  // The address of a function in this library leads dladdr to the file it was loaded from.
  if (!dladdr(reinterpret_cast<void*>(&LoadPluginsOnce), &info) || !info.dli_fname) return ".";
  return std::filesystem::path(info.dli_fname).parent_path().string();
}

std::string PrivateModuleDirectory() {
  return CoreLibraryDirectory() + "/tessel";
}

void ModuleDetach(void*) {}

}  // namespace core

extern "C" void tesselCoreAttachResult(void*, int attached) {
  core::currentAttach.reported = true;
  core::currentAttach.attached = attached != 0;
}
