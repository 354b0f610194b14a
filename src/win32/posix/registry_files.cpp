#include "posix/registry_files.h"

#include "environment.h"
#include "posix/system_files.h"

namespace w32::posix {

std::string UserOverlayPath() {
  return tessel_env::UserConfigFile("registry.txt");
}

std::string MachineOverlayPath() {
  return EtcPath("tessel/registry.txt");
}

std::vector<std::string> OverlayFilePaths() {
  if (const char* overlay = tessel_env::NonEmptyEnv("TESSEL_REGISTRY")) return {overlay};
  std::vector<std::string> paths{MachineOverlayPath()};
  if (std::string user = UserOverlayPath(); !user.empty()) paths.push_back(std::move(user));
  return paths;
}

}  // namespace w32::posix
