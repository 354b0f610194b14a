// sim: the simulated SCPI instrument on a pseudo-terminal, for programs that
// should talk to a real device file.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <fstream>

#include "commands.h"
#include "pty_instrument.h"

namespace tool {

namespace {

// Written by the signal handlers and polled by the waiting loop.
volatile std::sig_atomic_t stopping = 0;

}  // namespace

void AddSimCommand(CLI::App& app, const Context& context, Run& run) {
  auto* command = app.add_subcommand(
      "sim",
      "runs the simulated SCPI instrument on a pty until interrupted, and prints the "
      "registry overlay record that makes it ASRLn::INSTR");
  auto port = std::make_shared<unsigned>(9);
  auto registry = std::make_shared<std::string>();
  command->add_option("--port", *port, "the port number n of ASRLn::INSTR")
      ->check(CLI::Range(1, 256))
      ->capture_default_str();
  command->add_option("--registry", *registry,
                      "append the record to this registry overlay file (TESSEL_REGISTRY)");
  command->callback([&context, &run, port, registry] {
    run = [&context, port, registry] {
      // Ctrl-C and SIGTERM end the waiting loop instead of the process, so that `instrument` is
      // destroyed in the normal way.
      std::signal(SIGINT, [](int) { stopping = 1; });
      std::signal(SIGTERM, [](int) { stopping = 1; });
      // Has to live until the loop ends, since the record and the output name its device path.
      PtyInstrument instrument;
      const std::string resource = "ASRL" + std::to_string(*port) + "::INSTR";
      // For port 9 and the path /dev/pts/4 the second line reads "COM9"="/dev/pts/4".
      // OverlayPortMappings reads this form, and FindResources turns it into ASRL9::INSTR.
      const std::string record = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessel\\Ports]\n\"COM" +
                                 std::to_string(*port) + "\"=\"" + instrument.path() + "\"\n";
      // Appending keeps the records already in the file. The temporary stream closes at the end of
      // the statement, so the record is written before the path is announced.
      if (!registry->empty()) std::ofstream(*registry, std::ios::app) << record;
      if (context.json) {
        PrintJson({{"path", instrument.path()}, {"resource", resource}, {"record", record}});
      } else {
        std::printf("simulated instrument on %s as %s; Ctrl-C ends it\n", instrument.path().c_str(),
                    resource.c_str());
        std::printf(
            "registry overlay record%s:\n%s",
            registry->empty() ? " (TESSEL_REGISTRY file)" : (" appended to " + *registry).c_str(),
            record.c_str());
      }
      // Nothing more is printed until the end, so a program waiting for the path through a pipe
      // would otherwise not see it.
      std::fflush(stdout);
      while (!stopping) usleep(50000);
      return 0;
    };
  });
}

}  // namespace tool
