// The tool's subcommands.  Each Add function declares one on the command line
// and, when it is the one given, leaves what it does in `run`.
#ifndef TESSEL_TOOLS_COMMANDS_H
#define TESSEL_TOOLS_COMMANDS_H

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "report.h"

namespace CLI {
class App;
}

namespace tool {

using Run = std::function<int()>;

void AddListCommand(CLI::App& app, const Context& context, Run& run);
void AddInfoCommand(CLI::App& app, const Context& context, Run& run);
void AddSetCommand(CLI::App& app, const Context& context, Run& run);
void AddIoCommands(CLI::App& app, const Context& context, Run& run);
void AddMonitorCommand(CLI::App& app, const Context& context, Run& run);
void AddShellCommand(CLI::App& app, const Context& context, Run& run);
void AddTermCommand(CLI::App& app, const Context& context, Run& run);
void AddSimCommand(CLI::App& app, const Context& context, Run& run);
void AddConfigCommand(CLI::App& app, const Context& context, Run& run);
void AddDemoCommand(CLI::App& app, const Context& context, Run& run);
void AddVersionCommand(CLI::App& app, const Context& context, Run& run);
void AddUiCommand(CLI::App& app, const Context& context, Run& run);

// The resources viFindRsrc lists; where the library cannot search, the ones
// the configuration records and the registry overlay name.
std::vector<std::string> FindResources(const ResourceManager& rm);

// What `tessel --json list` shows of each port, and whether this process
// holds it (`held_here`, described through its session in `held`), and for
// a busy one the programs that hold it (`holders`).
nlohmann::json DescribeResources(const ResourceManager& rm,
                                 const std::map<std::string, ViSession>& held);

// The port's line settings as they are now, into its record, which a port
// without one gets as `tessel config add` makes it.  The record's file.
std::string SaveLineSettings(ViSession vi, const std::string& resource);

// Every readable attribute of the session as name, value and value names.
struct AttributeRow {
  std::string name, value, names;
};
std::vector<AttributeRow> ReadAttributes(ViSession vi);
// "9600 baud, 8 data bits, parity none, stop bits 1, flow none"
std::string LineSettings(ViSession vi);
void PrintAttributes(const Context& context, const std::vector<AttributeRow>& rows);

// Applies NAME=VALUE to the session; throws UsageFailure for a bad one.
void SetAttribute(const Context& context, ViSession vi, const std::string& assignment,
                  const std::string& resource);

// Waits for one serial event, up to `timeoutMs`; describes it in `event`,
// with its time of day and its time since the epoch in ms.  False when none
// came, with the wait's status in `waited`.
bool NextSerialEvent(ViSession vi, ViUInt32 timeoutMs, nlohmann::json& event,
                     ViStatus* waited = nullptr);
// The modem line, break and (with `characters`) arriving-character events;
// a character event's bytes are read from the session when it is taken.
void EnableSerialEvents(ViSession vi, const std::string& resource, bool characters = true);
std::string DescribeEvent(const nlohmann::json& event);

}  // namespace tool

#endif  // TESSEL_TOOLS_COMMANDS_H
