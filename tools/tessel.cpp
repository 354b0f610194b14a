// tessel: the command-line face of the library.  Every command talks to
// instruments through the VISA C API of libvisa.so, as any program does.
#include <CLI/CLI.hpp>
#include <cstring>

#include "commands.h"
#include "progress.h"

namespace {

constexpr const char* kUsage =
    "usage: tessel [--json] COMMAND ...; `tessel --help` lists the commands";
constexpr const char* kReadingTheCommandLine = "reading the command line";

// A command line that does not parse may have stopped before its --json
// was reached; the words alone still say who reads the answer.
bool AsksForJson(int argc, char** argv) {
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], "--json") == 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"tessel: talk to serial instruments through the VISA library", "tessel"};
  app.require_subcommand(1);
  app.fallthrough();
  tool::Context context;
  app.add_flag("--json", context.json, "results and failures as JSON on standard output");
  app.footer(
      "RSRC is a resource name such as ASRL1::INSTR or COM1, an alias, or a device path such as "
      "/dev/ttyUSB0.  `tessel COMMAND --help` describes a command; see tessel(1).");
  tool::Run run;
  tool::AddListCommand(app, context, run);
  tool::AddInfoCommand(app, context, run);
  tool::AddIoCommands(app, context, run);
  tool::AddSetCommand(app, context, run);
  tool::AddMonitorCommand(app, context, run);
  tool::AddShellCommand(app, context, run);
  tool::AddTermCommand(app, context, run);
  tool::AddSimCommand(app, context, run);
  tool::AddConfigCommand(app, context, run);
  tool::AddDemoCommand(app, context, run);
  tool::AddVersionCommand(app, context, run);
  tool::AddUiCommand(app, context, run);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForAllHelp& help) {
    return app.exit(help);
  } catch (const CLI::ParseError& error) {
    context.json = context.json || AsksForJson(argc, argv);
    tool::ReportToolFailure(context, kReadingTheCommandLine, error.what(), kUsage);
    return 2;
  }
  tool::Progress::disabled = context.json;
  try {
    return run ? run() : 2;
  } catch (const tool::VisaFailure& failure) {
    tool::ReportFailure(context, failure);
    return 1;
  } catch (const tool::UsageFailure& failure) {
    tool::ReportToolFailure(context, kReadingTheCommandLine, failure.what());
    return 2;
  } catch (const std::exception& failure) {
    tool::ReportToolFailure(context, "running the command", failure.what());
    return 1;
  }
}
