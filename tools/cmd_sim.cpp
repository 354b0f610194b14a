// sim: the simulated SCPI instrument on a pseudo-terminal, for programs that
// should talk to a real device file.
#include <poll.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <optional>

#include "commands.h"
#include "port_mappings.h"
#include "pty_instrument.h"
#include "wakeup.h"

namespace tool {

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
                      "add the record to this registry overlay file (TESSEL_REGISTRY) for as "
                      "long as the simulator runs");
  command->callback([&context, &run, port, registry] {
    run = [&context, port, registry] {
      // The mapping comes out in the main flow, where it may take the lock: a
      // closed terminal ends the simulator as Ctrl-C does.
      const WakeupPipe stop;
      const SignalsToPipe stopSignals({SIGINT, SIGTERM, SIGHUP}, stop);
      PtyInstrument instrument;
      const std::string resource = "ASRL" + std::to_string(*port) + "::INSTR";
      const std::string portName = "COM" + std::to_string(*port);
      const std::string record = SimulatorRecord(portName, instrument.path());
      // Gone before the pty is, so that no mapping leads to a pty nobody holds.
      std::optional<SimulatorMapping> mapping;
      if (!registry->empty()) mapping.emplace(*registry, portName, instrument.path());
      if (context.json) {
        PrintJson({{"path", instrument.path()}, {"resource", resource}, {"record", record}});
      } else {
        std::printf("simulated instrument on %s as %s; Ctrl-C ends it\n", instrument.path().c_str(),
                    resource.c_str());
        std::printf("registry overlay record%s:\n%s",
                    registry->empty() ? " (TESSEL_REGISTRY file)"
                                      : (" in " + *registry + " while it runs").c_str(),
                    record.c_str());
      }
      std::fflush(stdout);
      pollfd stopped{stop.fd(), POLLIN, 0};
      while (poll(&stopped, 1, -1) < 0 && errno == EINTR) {
      }
      return 0;
    };
  });
}

}  // namespace tool
