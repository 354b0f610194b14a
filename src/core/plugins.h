// Loading of the plug-in modules.
#ifndef TESSEL_CORE_PLUGINS_H
#define TESSEL_CORE_PLUGINS_H

#include <string>
#include <vector>

#include "visa.h"

namespace core {

// Loads every plug-in module, once per process: from the directories of
// TESSEL_PLUGIN_PATH (colon-separated), else from tessel/ beside libvisa.so.
// The plug-ins keep their shared state in the runtime directory, so while it
// is refused nothing is loaded and its status (VI_ERROR_SYSTEM_ERROR) is
// returned.
ViStatus LoadPluginsOnce();

// The module whose attach is running, or null; tables it creates are its own.
const void* AttachingModule();

// The paths of the modules that attached successfully.
std::vector<std::string> LoadedPlugins();

// The directory libvisa.so was loaded from.
std::string CoreLibraryDirectory();

// The library's own modules lie in tessel/ beside libvisa.so, a directory of
// their own so that nothing private sits among the system's libraries: the
// plug-ins and the system layer that they link, whose module is named here
// by its SONAME.
std::string PrivateModuleDirectory();
extern const char kSystemLayerModule[];

}  // namespace core

#endif  // TESSEL_CORE_PLUGINS_H
