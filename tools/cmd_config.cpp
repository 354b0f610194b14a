// config: the serial resource records and aliases of the configuration file,
// and the port mappings of the registry overlay.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <optional>

#include "attributes.h"
#include "commands.h"
#include "config_file.h"
#include "port_mappings.h"

namespace tool {

namespace {

struct ConfigOptions {
  std::string file;
  std::string resource, systemName, alias;
  std::string port, device;
  ResourceRecord settings;
  std::string parity = "none", stopBits = "1", flow = "none";
  bool disabled = false;

  ConfigFile Open(ConfigFile::Access access) const {
    return ConfigFile(file.empty() ? ConfigFile::DefaultPath() : file, access);
  }
};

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
  const auto records = config.Records();
  const auto aliases = config.Aliases();
  const auto mappings = PortMappings();
  if (context.json) {
    nlohmann::json result = {{"file", config.path()},
                             {"records", nlohmann::json::array()},
                             {"aliases", nlohmann::json::array()},
                             {"mappings", nlohmann::json::array()}};
    for (const ResourceRecord& r : records) {
      result["records"].push_back({{"name", r.name},
                                   {"system_name", r.systemName},
                                   {"enabled", r.enabled == 1},
                                   {"baud", r.baud},
                                   {"data_bits", r.dataBits},
                                   {"parity", r.parity},
                                   {"stop_bits", r.stopBits},
                                   {"flow", r.flow}});
    }
    for (const AliasRecord& a : aliases) {
      result["aliases"].push_back({{"alias", a.alias}, {"resource", a.resource}});
    }
    for (const PortMapping& m : mappings) {
      result["mappings"].push_back({{"port", m.port}, {"device", m.device}, {"file", m.file}});
    }
    PrintJson(result);
    return;
  }
  std::printf("configuration file %s\n", config.path().c_str());
  if (records.empty()) std::printf("no resource records\n");
  for (const ResourceRecord& r : records) {
    std::printf("%-16s %-8s %-8s %s\n", r.name.c_str(),
                r.systemName.empty() ? "-" : r.systemName.c_str(),
                r.enabled == 1 ? "enabled" : "disabled", SettingsText(r).c_str());
  }
  for (const AliasRecord& a : aliases) {
    std::printf("alias %s -> %s\n", a.alias.c_str(), a.resource.c_str());
  }
  for (const PortMapping& m : mappings) {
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

// Adds a subcommand on one resource whose work is `change` on the records.
void AddRecordChange(
    CLI::App& config, const std::shared_ptr<ConfigOptions>& options, Run& run, const char* name,
    const char* what,
    std::function<void(ConfigFile&, std::vector<ResourceRecord>&, ConfigOptions&)> change) {
  auto* command = config.add_subcommand(name, what);
  command->add_option("RSRC", options->resource, "resource name or system name")->required();
  command->callback([options, &run, change] {
    run = [options, change] {
      ConfigFile file = options->Open(ConfigFile::Access::kEdit);
      auto records = file.Records();
      change(file, records, *options);
      file.SetRecords(records);
      file.Save();
      return 0;
    };
  });
}

}  // namespace

void AddConfigCommand(CLI::App& app, const Context& context, Run& run) {
  auto* config = app.add_subcommand(
      "config", "shows and edits the resource records, aliases and port mappings");
  config->require_subcommand(1);
  auto options = std::make_shared<ConfigOptions>();
  config->add_option(
      "--file", options->file,
      "the configuration file (default: TESSEL_CONF, else ~/.config/tessel/visa.ini)");

  config->add_subcommand("show", "the records, aliases and port mappings")
      ->callback([&context, &run, options] {
        run = [&context, options] {
          Show(context, options->Open(ConfigFile::Access::kRead));
          return 0;
        };
      });

  auto* add = config->add_subcommand("add", "adds (or replaces) the record of a resource");
  add->add_option("RSRC", options->resource, "resource name, ASRLn::INSTR, or a device path")
      ->required();
  add->add_option("--system-name", options->systemName,
                  "the port's system name (default: the record's own, else COMn)");
  add->add_option("--baud", options->settings.baud, "baud rate")->capture_default_str();
  add->add_option("--data-bits", options->settings.dataBits, "data bits")->capture_default_str();
  add->add_option("--parity", options->parity, "none, odd, even, mark or space")
      ->capture_default_str();
  add->add_option("--stop-bits", options->stopBits, "1, 1.5 or 2")->capture_default_str();
  add->add_option("--flow", options->flow, "none, xon_xoff, rts_cts or dtr_dsr")
      ->capture_default_str();
  add->add_flag("--disabled", options->disabled, "add it disabled");
  add->callback([&run, options] {
    run = [options] {
      ResourceManager rm;
      ViUInt16 type = 0, number = 0;
      Check(rm.get(),
            viParseRsrc(rm.get(), ResourceName(options->resource).c_str(), &type, &number),
            "reading the resource name " + options->resource, options->resource);
      ResourceRecord record = options->settings;
      record.name = "ASRL" + std::to_string(number) + "::INSTR";
      record.parity = Named(VI_ATTR_ASRL_PARITY, options->parity, "--parity");
      record.stopBits = Named(VI_ATTR_ASRL_STOP_BITS, options->stopBits, "--stop-bits");
      record.flow = Named(VI_ATTR_ASRL_FLOW_CNTRL, options->flow, "--flow");
      record.enabled = options->disabled ? 0 : 1;
      ConfigFile file = options->Open(ConfigFile::Access::kEdit);
      const std::optional<ResourceRecord> replaced = file.FindRecord(record.name);
      // A replaced record keeps its device unless another is named.
      record.systemName = !options->systemName.empty() ? options->systemName
                          : replaced                   ? replaced->systemName
                                                       : "COM" + std::to_string(number);
      if (replaced) MoveSystemNameAliases(file, *replaced, &record);
      file.PutRecord(record);
      file.Save();
      return 0;
    };
  });

  AddRecordChange(
      *config, options, run, "enable", "enables a resource's record",
      [](ConfigFile&, auto& records, auto& o) { Find(records, o.resource)->enabled = 1; });
  AddRecordChange(
      *config, options, run, "disable", "disables a resource's record",
      [](ConfigFile&, auto& records, auto& o) { Find(records, o.resource)->enabled = 0; });
  AddRecordChange(*config, options, run, "remove", "removes a resource's record",
                  [](ConfigFile& file, auto& records, auto& o) {
                    const auto found = Find(records, o.resource);
                    MoveSystemNameAliases(file, *found, nullptr);
                    records.erase(found);
                  });

  auto* alias = config->add_subcommand("alias", "adds an alias of a resource");
  alias->add_option("ALIAS", options->alias, "the alias")->required();
  alias->add_option("RSRC", options->resource, "the resource it names (a name or a device path)")
      ->required();
  alias->callback([&run, options] {
    run = [options] {
      // An alias record holds both names in single quotes, with no escape.
      if ((options->alias + options->resource).find('\'') != std::string::npos) {
        throw UsageFailure("an alias and its resource name cannot hold a single quote (')");
      }
      ConfigFile file = options->Open(ConfigFile::Access::kEdit);
      auto aliases = file.Aliases();
      std::erase_if(aliases, [&](const AliasRecord& a) { return a.alias == options->alias; });
      aliases.push_back({options->alias, ResourceName(options->resource)});
      file.SetAliases(aliases);
      file.Save();
      return 0;
    };
  });
  auto* map = config->add_subcommand(
      "map",
      "maps a port to a device in your registry overlay (TESSEL_REGISTRY, else "
      "~/.config/tessel/registry.txt)");
  map->add_option("PORT", options->port, "the port's system name, COMn")->required();
  map->add_option("DEVICE", options->device,
                  "a device path, sim:scpi, sim:loopback, rfc2217://HOST:PORT or tcp://HOST:PORT")
      ->required();
  map->callback([&run, options] {
    run = [options] {
      MapPort(UserOverlayFile(), options->port, options->device);
      return 0;
    };
  });
  auto* unmap =
      config->add_subcommand("unmap", "removes a port's mapping from your registry overlay");
  unmap->add_option("PORT", options->port, "the port's system name, COMn")->required();
  unmap->callback([&run, options] {
    run = [options] {
      const std::string file = UserOverlayFile();
      if (!UnmapPort(file, options->port)) {
        throw UsageFailure("no mapping of " + options->port + " in " + file);
      }
      return 0;
    };
  });

  auto* unalias = config->add_subcommand("unalias", "removes an alias");
  unalias->add_option("ALIAS", options->alias, "the alias")->required();
  unalias->callback([&run, options] {
    run = [options] {
      ConfigFile file = options->Open(ConfigFile::Access::kEdit);
      auto aliases = file.Aliases();
      if (std::erase_if(aliases, [&](const AliasRecord& a) { return a.alias == options->alias; }) ==
          0) {
        throw UsageFailure("no alias " + options->alias + " in the configuration");
      }
      file.SetAliases(aliases);
      file.Save();
      return 0;
    };
  });
}

}  // namespace tool
