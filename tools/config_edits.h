// The edits of `tessel config`, for every face of the tool that makes them:
// the records, aliases and port mappings, shown and changed.
#ifndef TESSEL_TOOLS_CONFIG_EDITS_H
#define TESSEL_TOOLS_CONFIG_EDITS_H

#include <nlohmann/json.hpp>
#include <string>

#include "config_file.h"

namespace tool {

// What one edit is about; each edit reads the fields it needs.
struct ConfigRequest {
  std::string file;  // "" for ConfigFile::DefaultPath()
  std::string resource, systemName, alias;
  std::string port, device;
  ResourceRecord settings;
  std::string parity = "none", stopBits = "1", flow = "none";
  bool disabled = false;

  ConfigFile Open(ConfigFile::Access access) const;
};

// The records, aliases and port mappings as `tessel --json config show` gives them.
nlohmann::json ConfigJson(const ConfigFile& config);

// Each throws UsageFailure for a request it cannot carry out, VisaFailure
// for a resource name the library refuses, std::runtime_error for a file it
// cannot write.
void AddRecord(const ConfigRequest& request);
void EnableRecord(const ConfigRequest& request, bool enabled);
void RemoveRecord(const ConfigRequest& request);
void AddAlias(const ConfigRequest& request);
void RemoveAlias(const ConfigRequest& request);
void MapRequestedPort(const ConfigRequest& request);
void UnmapRequestedPort(const ConfigRequest& request);

}  // namespace tool

#endif  // TESSEL_TOOLS_CONFIG_EDITS_H
