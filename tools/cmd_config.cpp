// config: the serial resource records and aliases of the configuration file.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>

#include "attributes.h"
#include "commands.h"
#include "config_file.h"

namespace tool {

namespace {

struct ConfigOptions {
  std::string file;
  std::string resource, systemName, alias;
  ResourceRecord settings;
  std::string parity = "none", stopBits = "1", flow = "none";
  bool disabled = false;

  ConfigFile Open() const { return ConfigFile(file.empty() ? ConfigFile::DefaultPath() : file); }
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
  if (context.json) {
    nlohmann::json result = {{"file", config.path()},
                             {"records", nlohmann::json::array()},
                             {"aliases", nlohmann::json::array()}};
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
void AddRecordChange(CLI::App& config, const std::shared_ptr<ConfigOptions>& options, Run& run,
                     const char* name, const char* what,
                     std::function<void(std::vector<ResourceRecord>&, ConfigOptions&)> change) {
  auto* command = config.add_subcommand(name, what);
  command->add_option("RSRC", options->resource, "resource name or system name")->required();
  command->callback([options, &run, change] {
    run = [options, change] {
      ConfigFile file = options->Open();
      auto records = file.Records();
      change(records, *options);
      file.SetRecords(records);
      file.Save();
      return 0;
    };
  });
}

}  // namespace

void AddConfigCommand(CLI::App& app, const Context& context, Run& run) {
  auto* config =
      app.add_subcommand("config", "shows and edits the serial resource records and aliases");
  config->require_subcommand(1);
  auto options = std::make_shared<ConfigOptions>();
  config->add_option(
      "--file", options->file,
      "the configuration file (default: TESSEL_CONF, else ~/.config/tessel/visa.ini)");

  config->add_subcommand("show", "the records and aliases")->callback([&context, &run, options] {
    run = [&context, options] {
      Show(context, options->Open());
      return 0;
    };
  });

  auto* add = config->add_subcommand("add", "adds (or replaces) the record of a resource");
  add->add_option("RSRC", options->resource, "resource name, ASRLn::INSTR")->required();
  add->add_option("--system-name", options->systemName, "the port's system name (default COMn)");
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
      Check(rm.get(), viParseRsrc(rm.get(), options->resource.c_str(), &type, &number),
            "reading the resource name " + options->resource, options->resource);
      ResourceRecord record = options->settings;
      record.name = "ASRL" + std::to_string(number) + "::INSTR";
      record.systemName =
          options->systemName.empty() ? "COM" + std::to_string(number) : options->systemName;
      record.parity = Named(VI_ATTR_ASRL_PARITY, options->parity, "--parity");
      record.stopBits = Named(VI_ATTR_ASRL_STOP_BITS, options->stopBits, "--stop-bits");
      record.flow = Named(VI_ATTR_ASRL_FLOW_CNTRL, options->flow, "--flow");
      record.enabled = options->disabled ? 0 : 1;
      ConfigFile file = options->Open();
      file.PutRecord(record);
      file.Save();
      return 0;
    };
  });

  AddRecordChange(*config, options, run, "enable", "enables a resource's record",
                  [](auto& records, auto& o) { Find(records, o.resource)->enabled = 1; });
  AddRecordChange(*config, options, run, "disable", "disables a resource's record",
                  [](auto& records, auto& o) { Find(records, o.resource)->enabled = 0; });
  AddRecordChange(*config, options, run, "remove", "removes a resource's record",
                  [](auto& records, auto& o) { records.erase(Find(records, o.resource)); });

  auto* alias = config->add_subcommand("alias", "adds an alias of a resource");
  alias->add_option("ALIAS", options->alias, "the alias")->required();
  alias->add_option("RSRC", options->resource, "the resource it names")->required();
  alias->callback([&run, options] {
    run = [options] {
      ConfigFile file = options->Open();
      auto aliases = file.Aliases();
      std::erase_if(aliases, [&](const AliasRecord& a) { return a.alias == options->alias; });
      aliases.push_back({options->alias, options->resource});
      file.SetAliases(aliases);
      file.Save();
      return 0;
    };
  });
  auto* unalias = config->add_subcommand("unalias", "removes an alias");
  unalias->add_option("ALIAS", options->alias, "the alias")->required();
  unalias->callback([&run, options] {
    run = [options] {
      ConfigFile file = options->Open();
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
