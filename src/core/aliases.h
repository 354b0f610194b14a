// Aliases of resource names: the [ALIASES] section of the configuration
// file, whose keys "Alias0", "Alias1", ... below "NumAliases" each pair an
// alias with the resource it stands for, as 'ALIAS','RESOURCE'.
#ifndef TESSEL_CORE_ALIASES_H
#define TESSEL_CORE_ALIASES_H

#include <optional>
#include <string>

namespace core {

struct Alias {
  std::string alias;  // as the file spells it
  std::string resource;
};

// The first alias equal to name (letter case ignored, as resource names
// compare); nothing when no alias is.
std::optional<Alias> FindAlias(const char* name);

}  // namespace core

#endif  // TESSEL_CORE_ALIASES_H
