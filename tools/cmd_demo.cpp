// demo: what a user does first, on the simulated instrument built into the
// system layer, in a configuration of its own that leaves the user's alone.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "attributes.h"
#include "commands.h"
#include "config_file.h"

namespace tool {

namespace {

// The overlay, the record and the resource that RunDemo opens are all built from this number and
// have to agree on it.
constexpr int kDemoPort = 42;

// A temporary registry overlay that maps COM42 to sim:scpi and a
// configuration file with its record; removed when the demo ends.
class DemoSetup {
 public:
  DemoSetup() {
    char directory[] = "/tmp/tessel-demo-XXXXXX";
    if (!mkdtemp(directory)) throw std::runtime_error("cannot make a temporary directory");
    directory_ = directory;
    const std::string overlay = directory_ + "/registry.txt";
    std::ofstream(overlay) << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessel\\Ports]\n\"COM" << kDemoPort
                           << "\"=\"sim:scpi\"\n";
    const std::string conf = directory_ + "/visa.ini";
    ConfigFile config(conf, ConfigFile::Access::kEdit);
    ResourceRecord record;
    record.name = "ASRL" + std::to_string(kDemoPort) + "::INSTR";
    record.systemName = "COM" + std::to_string(kDemoPort);
    config.SetRecords({record});
    config.Save();
    setenv("TESSEL_REGISTRY", overlay.c_str(), 1);
    setenv("TESSEL_CONF", conf.c_str(), 1);
  }
  ~DemoSetup() {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
  DemoSetup(const DemoSetup&) = delete;
  DemoSetup& operator=(const DemoSetup&) = delete;

 private:
  std::string directory_;
};

void Step(const char* what, const std::string& result) {
  std::printf("%-13s %s\n", what, result.c_str());
  std::fflush(stdout);
}

// The input lines' states, then the first line change, break or character
// within a moment of dropping RTS (which a far end that loops it back shows
// as a CTS change); RTS is raised again afterwards.
std::string ModemLines(Instrument& instrument) {
  const ViSession vi = instrument.get();
  std::string text;
  for (const char* line : {"CTS", "DSR", "DCD", "RI"}) {
    AttributeValue value;
    const Attribute& attribute = *FindAttribute(std::string("ASRL_") + line + "_STATE");
    ReadAttribute(vi, attribute, value);
    text +=
        std::string(text.empty() ? "" : ", ") + line + " " + ValueNames(attribute, value.number);
  }
  // Events have to be enabled before RTS drops, or the change it causes could be missed.
  EnableSerialEvents(vi, instrument.resource());
  viSetAttribute(vi, VI_ATTR_ASRL_RTS_STATE, VI_STATE_UNASSERTED);
  nlohmann::json event;
  // The result is kept rather than returned at once, so that RTS goes back up whether or not an
  // event came.
  const bool seen = NextSerialEvent(vi, 300, event);
  viSetAttribute(vi, VI_ATTR_ASRL_RTS_STATE, VI_STATE_ASSERTED);
  if (seen) return text + "; event: " + event.value("event", "") + " " + event.value("state", "");
  return text + "; no event in 300 ms (the instrument holds its lines still)";
}

int RunDemo(const std::string& given) {
  // Declared before the resource manager and the instrument, so it is destroyed after them and the
  // temporary files last as long as the session. It stays null when a resource was given, and the
  // user's own configuration applies.
  std::unique_ptr<DemoSetup> setup;
  if (given.empty()) setup = std::make_unique<DemoSetup>();
  const std::string resource =
      given.empty() ? "ASRL" + std::to_string(kDemoPort) + "::INSTR" : given;
  ResourceManager rm;
  std::string found;
  for (const std::string& name : FindResources(rm)) found += (found.empty() ? "" : " ") + name;
  Step("resources", found.empty() ? "none found" : found);
  Instrument instrument(rm, resource, LineOptions{});
  Step("opened", resource);
  Step("*IDN?", instrument.Query("*IDN?"));
  Step("MEAS:VOLT?", instrument.Query("MEAS:VOLT?"));
  const std::string block = instrument.Query("DATA? 64");
  // A definite-length block starts with '#', a digit that counts the length digits, then the
  // length. For "#264" that digit is 2, so the header takes 2 + 2 = 4 characters and 64 bytes of
  // payload follow. A reply no longer than its header gives an empty payload.
  const std::size_t header = block.size() > 1 ? 2 + static_cast<std::size_t>(block[1] - '0') : 0;
  const std::string payload = block.size() > header ? block.substr(header) : std::string();
  Step("DATA? 64", "a binary block of " + std::to_string(payload.size()) +
                       " bytes: " + HexDump(payload.substr(0, 8)) + " ... " +
                       HexDump(payload.substr(payload.size() > 2 ? payload.size() - 2 : 0)));
  Step("status byte", std::to_string(instrument.ReadStatusByte()));
  Step("line", LineSettings(instrument.get()));
  Step("modem lines", ModemLines(instrument));
  return 0;
}

}  // namespace

void AddDemoCommand(CLI::App& app, const Context&, Run& run) {
  auto* command = app.add_subcommand(
      "demo",
      "a first look, needing no hardware: the simulated instrument in a temporary "
      "configuration (or RSRC): list, open, query, a binary block, the status byte, the "
      "line settings, modem-line events");
  // Shared with the callback and the stored work, since both run after this function has returned.
  // Left empty when no RSRC is given, which selects the simulated instrument.
  auto resource = std::make_shared<std::string>();
  command->add_option("RSRC", *resource, "an instrument of your own instead");
  command->callback([&run, resource] { run = [resource] { return RunDemo(*resource); }; });
}

}  // namespace tool
