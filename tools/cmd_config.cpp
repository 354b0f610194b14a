// config: the serial resource records and aliases of the configuration file,
// and the port mappings of the registry overlay.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <optional>

#include "attributes.h"
#include "commands.h"
#include "config_edits.h"
#include "config_file.h"
#include "port_mappings.h"

namespace tool {

namespace {

unsigned Named(ViAttr id, const std::string& text, const char* option) {
  if (const auto value = ParseValue(AttributeById(id), text)) return static_cast<unsigned>(*value);
  throw UsageFailure(std::string(option) + ": not a value: " + text);
}

std::string SettingsText(const ResourceRecord& record) {
  const auto name = [](ViAttr id, long long value) { return ValueNames(AttributeById(id), value); };
  return std::to_string(record.baud) + " baud, " + std::to_string(record.dataBits) +
         " data bits, parity " + name(VI_ATTR_ASRL_PARITY, record.parity) + ", stop bits " +
         name(VI_ATTR_ASRL_STOP_BITS, record.stopBits) + ", flow " +
         name(VI_ATTR_ASRL_FLOW_CNTRL, record.flow);
}

void Show(const Context& context, const ConfigFile& config) {
  if (context.json) {
    PrintJson(ConfigJson(config));
    return;
  }
  std::printf("configuration file %s\n", config.path().c_str());
  const auto records = config.Records();
  if (records.empty()) std::printf("no resource records\n");
  for (const ResourceRecord& r : records) {
    std::printf("%-16s %-8s %-8s %s\n", r.name.c_str(),
                r.systemName.empty() ? "-" : r.systemName.c_str(),
                r.enabled == 1 ? "enabled" : "disabled", SettingsText(r).c_str());
  }
  for (const AliasRecord& a : config.Aliases()) {
    std::printf("alias %s -> %s\n", a.alias.c_str(), a.resource.c_str());
  }
  for (const PortMapping& m : PortMappings()) {
    std::printf("mapping %s -> %s (%s)\n", m.port.c_str(), m.device.c_str(), m.file.c_str());
  }
}

// The aliases of a record's system name go with the record: under a system
// name the record no longer has, an alias would open the record's new
// device.  A record that is gone takes them along.
void MoveSystemNameAliases(ConfigFile& file, const ResourceRecord& before,
                           const ResourceRecord* after) {
  auto aliases = file.Aliases();
  const auto isSystemName = [&](const AliasRecord& a) {
    return a.alias == before.systemName && a.resource == before.name;
  };
  if (after == nullptr) {
    std::erase_if(aliases, isSystemName);
  } else if (after->systemName != before.systemName) {
    for (AliasRecord& a : aliases) {
      if (isSystemName(a)) a.alias = after->systemName;
    }
  }
  file.SetAliases(aliases);
}

// The record of `resource`; UsageFailure when there is none.
std::vector<ResourceRecord>::iterator Find(std::vector<ResourceRecord>& records,
                                           const std::string& resource) {
  const auto found = std::find_if(records.begin(), records.end(), [&](const ResourceRecord& r) {
    return r.name == resource || r.systemName == resource;
  });
  if (found == records.end())
    throw UsageFailure("no record of " + resource + " in the configuration");
  return found;
}

// `change` on the records of the request's file, saved.
void ChangeRecords(const ConfigRequest& request,
                   const std::function<void(ConfigFile&, std::vector<ResourceRecord>&)>& change) {
  ConfigFile file = request.Open(ConfigFile::Access::kEdit);
  auto records = file.Records();
  change(file, records);
  file.SetRecords(records);
  file.Save();
}

// A subcommand's work that is one edit of the request.
void RunEdit(CLI::App* command, const std::shared_ptr<ConfigRequest>& request, Run& run,
             std::function<void(const ConfigRequest&)> edit) {
  command->callback([request, &run, edit] {
    run = [request, edit] {
      edit(*request);
      return 0;
    };
  });
}

// Adds a subcommand on one resource whose work is `edit`.
void AddRecordCommand(CLI::App& config, const std::shared_ptr<ConfigRequest>& request, Run& run,
                      const char* name, const char* what,
                      std::function<void(const ConfigRequest&)> edit) {
  auto* command = config.add_subcommand(name, what);
  command->add_option("RSRC", request->resource, "resource name or system name")->required();
  RunEdit(command, request, run, std::move(edit));
}

}  // namespace

ConfigFile ConfigRequest::Open(ConfigFile::Access access) const {
  return ConfigFile(file.empty() ? ConfigFile::DefaultPath() : file, access);
}

nlohmann::json ConfigJson(const ConfigFile& config) {
  nlohmann::json result = {{"file", config.path()},
                           {"records", nlohmann::json::array()},
                           {"aliases", nlohmann::json::array()},
                           {"mappings", nlohmann::json::array()}};
  for (const ResourceRecord& r : config.Records()) {
    result["records"].push_back({{"name", r.name},
                                 {"system_name", r.systemName},
                                 {"enabled", r.enabled == 1},
                                 {"baud", r.baud},
                                 {"data_bits", r.dataBits},
                                 {"parity", r.parity},
                                 {"stop_bits", r.stopBits},
                                 {"flow", r.flow}});
  }
  for (const AliasRecord& a : config.Aliases()) {
    result["aliases"].push_back({{"alias", a.alias}, {"resource", a.resource}});
  }
  for (const PortMapping& m : PortMappings()) {
    result["mappings"].push_back({{"port", m.port}, {"device", m.device}, {"file", m.file}});
  }
  return result;
}

void AddRecord(const ConfigRequest& request) {
  ResourceManager rm;
  ViUInt16 type = 0, number = 0;
  Check(rm.get(), viParseRsrc(rm.get(), ResourceName(request.resource).c_str(), &type, &number),
        "reading the resource name " + request.resource, request.resource);
  ResourceRecord record = request.settings;
  record.name = "ASRL" + std::to_string(number) + "::INSTR";
  record.parity = Named(VI_ATTR_ASRL_PARITY, request.parity, "--parity");
  record.stopBits = Named(VI_ATTR_ASRL_STOP_BITS, request.stopBits, "--stop-bits");
  record.flow = Named(VI_ATTR_ASRL_FLOW_CNTRL, request.flow, "--flow");
  record.enabled = request.disabled ? 0 : 1;
  ConfigFile file = request.Open(ConfigFile::Access::kEdit);
  const std::optional<ResourceRecord> replaced = file.FindRecord(record.name);
  // A replaced record keeps its device unless another is named.
  record.systemName = !request.systemName.empty() ? request.systemName
                      : replaced                  ? replaced->systemName
                                                  : "COM" + std::to_string(number);
  if (replaced) MoveSystemNameAliases(file, *replaced, &record);
  file.PutRecord(record);
  file.Save();
}

void EnableRecord(const ConfigRequest& request, bool enabled) {
  ChangeRecords(request, [&](ConfigFile&, std::vector<ResourceRecord>& records) {
    Find(records, request.resource)->enabled = enabled ? 1 : 0;
  });
}

void RemoveRecord(const ConfigRequest& request) {
  ChangeRecords(request, [&](ConfigFile& file, std::vector<ResourceRecord>& records) {
    const auto found = Find(records, request.resource);
    MoveSystemNameAliases(file, *found, nullptr);
    records.erase(found);
  });
}

void AddAlias(const ConfigRequest& request) {
  // An alias record holds both names in single quotes, with no escape.
  if ((request.alias + request.resource).find('\'') != std::string::npos) {
    throw UsageFailure("an alias and its resource name cannot hold a single quote (')");
  }
  ConfigFile file = request.Open(ConfigFile::Access::kEdit);
  auto aliases = file.Aliases();
  std::erase_if(aliases, [&](const AliasRecord& a) { return a.alias == request.alias; });
  aliases.push_back({request.alias, ResourceName(request.resource)});
  file.SetAliases(aliases);
  file.Save();
}

void RemoveAlias(const ConfigRequest& request) {
  ConfigFile file = request.Open(ConfigFile::Access::kEdit);
  auto aliases = file.Aliases();
  if (std::erase_if(aliases, [&](const AliasRecord& a) { return a.alias == request.alias; }) == 0) {
    throw UsageFailure("no alias " + request.alias + " in the configuration");
  }
  file.SetAliases(aliases);
  file.Save();
}

void MapRequestedPort(const ConfigRequest& request) {
  MapPort(UserOverlayFile(), request.port, request.device);
}

void UnmapRequestedPort(const ConfigRequest& request) {
  const std::string file = UserOverlayFile();
  if (!UnmapPort(file, request.port)) {
    throw UsageFailure("no mapping of " + request.port + " in " + file);
  }
}

void AddConfigCommand(CLI::App& app, const Context& context, Run& run) {
  auto* config = app.add_subcommand(
      "config", "shows and edits the resource records, aliases and port mappings");
  config->require_subcommand(1);
  auto request = std::make_shared<ConfigRequest>();
  config->add_option(
      "--file", request->file,
      "the configuration file (default: TESSEL_CONF, else ~/.config/tessel/visa.ini)");

  config->add_subcommand("show", "the records, aliases and port mappings")
      ->callback([&context, &run, request] {
        run = [&context, request] {
          Show(context, request->Open(ConfigFile::Access::kRead));
          return 0;
        };
      });

  auto* add = config->add_subcommand("add", "adds (or replaces) the record of a resource");
  add->add_option("RSRC", request->resource, "resource name, ASRLn::INSTR, or a device path")
      ->required();
  add->add_option("--system-name", request->systemName,
                  "the port's system name (default: the record's own, else COMn)");
  add->add_option("--baud", request->settings.baud, "baud rate")->capture_default_str();
  add->add_option("--data-bits", request->settings.dataBits, "data bits")->capture_default_str();
  add->add_option("--parity", request->parity, "none, odd, even, mark or space")
      ->capture_default_str();
  add->add_option("--stop-bits", request->stopBits, "1, 1.5 or 2")->capture_default_str();
  add->add_option("--flow", request->flow, "none, xon_xoff, rts_cts or dtr_dsr")
      ->capture_default_str();
  add->add_flag("--disabled", request->disabled, "add it disabled");
  RunEdit(add, request, run, AddRecord);

  AddRecordCommand(*config, request, run, "enable", "enables a resource's record",
                   [](const ConfigRequest& r) { EnableRecord(r, true); });
  AddRecordCommand(*config, request, run, "disable", "disables a resource's record",
                   [](const ConfigRequest& r) { EnableRecord(r, false); });
  AddRecordCommand(*config, request, run, "remove", "removes a resource's record", RemoveRecord);

  auto* alias = config->add_subcommand("alias", "adds an alias of a resource");
  alias->add_option("ALIAS", request->alias, "the alias")->required();
  alias->add_option("RSRC", request->resource, "the resource it names (a name or a device path)")
      ->required();
  RunEdit(alias, request, run, AddAlias);
  auto* map = config->add_subcommand(
      "map",
      "maps a port to a device in your registry overlay (TESSEL_REGISTRY, else "
      "~/.config/tessel/registry.txt)");
  map->add_option("PORT", request->port, "the port's system name, COMn")->required();
  map->add_option("DEVICE", request->device,
                  "a device path, sim:scpi, sim:loopback, rfc2217://HOST:PORT or tcp://HOST:PORT")
      ->required();
  RunEdit(map, request, run, MapRequestedPort);
  auto* unmap =
      config->add_subcommand("unmap", "removes a port's mapping from your registry overlay");
  unmap->add_option("PORT", request->port, "the port's system name, COMn")->required();
  RunEdit(unmap, request, run, UnmapRequestedPort);

  auto* unalias = config->add_subcommand("unalias", "removes an alias");
  unalias->add_option("ALIAS", request->alias, "the alias")->required();
  RunEdit(unalias, request, run, RemoveAlias);
}

}  // namespace tool
