// Where the registry overlay comes from: the file TESSEL_REGISTRY names, or
// else the machine's file under /etc with the user's own laid over it, so
// that port mappings work in every new shell without a variable.
#ifndef TESSEL_WIN32_POSIX_REGISTRY_FILES_H
#define TESSEL_WIN32_POSIX_REGISTRY_FILES_H

#include <string>
#include <vector>

namespace w32::posix {

// ${XDG_CONFIG_HOME:-~/.config}/tessel/registry.txt; "" when the user has
// no home directory.  A relative XDG_CONFIG_HOME is ignored, as the XDG
// base directory rules say.
std::string UserOverlayPath();

// /etc/tessel/registry.txt (below TESSEL_ETC_ROOT when that is set).
std::string MachineOverlayPath();

// The files read, in order, each laid over the ones before it (a value the
// user's file gives wins over the machine's, value by value): TESSEL_REGISTRY
// alone when it is set and not empty, else the machine's file and the
// user's.
std::vector<std::string> OverlayFilePaths();

}  // namespace w32::posix

#endif  // TESSEL_WIN32_POSIX_REGISTRY_FILES_H
