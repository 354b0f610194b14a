// Loading of the plug-in modules.
#ifndef TESSEL_CORE_PLUGINS_H
#define TESSEL_CORE_PLUGINS_H

#include <string>
#include <vector>

namespace core {

// Loads every plug-in module, once per process: from the directories of
// TESSEL_PLUGIN_PATH (colon-separated), else from tessel/ beside libvisa.so.
void LoadPluginsOnce();

// The module whose attach is running, or null; tables it creates are its own.
const void* AttachingModule();

// The paths of the modules that attached successfully.
std::vector<std::string> LoadedPlugins();

// The directory libvisa.so was loaded from.
std::string CoreLibraryDirectory();

}  // namespace core

#endif  // TESSEL_CORE_PLUGINS_H
