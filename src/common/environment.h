// Environment variables that name places, and the user's own files.  A
// variable that is set but empty counts as unset, as the shell's
// ${VAR:-default} and the XDG base directory rules treat it.
#ifndef TESSEL_COMMON_ENVIRONMENT_H
#define TESSEL_COMMON_ENVIRONMENT_H

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <string>
#include <string_view>

namespace tessel_env {

// The value of the variable, or null when it is unset or empty.
inline const char* NonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

#ifndef _WIN32  // Windows keeps a user's files under %APPDATA%

// HOME, else the user's home in the password database; "" when neither
// says.
inline std::string HomeDirectory() {
  if (const char* home = NonEmptyEnv("HOME")) return home;
  char buffer[4096];
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) != 0 || !found) return {};
  return found->pw_dir ? found->pw_dir : "";
}

// ${XDG_CONFIG_HOME:-~/.config}/tessel/NAME; "" when the user has no home.
// A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules say.
inline std::string UserConfigFile(std::string_view name) {
  const char* xdg = NonEmptyEnv("XDG_CONFIG_HOME");
  std::string base;
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    base = HomeDirectory();
    if (base.empty()) return {};
    base += "/.config";
  }
  return base + "/tessel/" + std::string(name);
}

#endif  // _WIN32

}  // namespace tessel_env

#endif  // TESSEL_COMMON_ENVIRONMENT_H
