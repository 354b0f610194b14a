// sim: the simulated SCPI instrument on a pseudo-terminal, for programs that
// should talk to a real device file.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <optional>

#include "commands.h"
#include "config_file.h"
#include "pty_instrument.h"

namespace tool {

namespace {

// Written to by the signal handler; the cleanup runs in the main flow once
// the byte is read, where it may take locks and write files.
int stopPipe[2] = {-1, -1};

void Stop(int) {
  const int saved = errno;
  const char byte = 0;
  if (write(stopPipe[1], &byte, 1) < 0) {
    // Full: a stop is on its way already.
  }
  errno = saved;
}

void StopOnSignals() {
  if (pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::runtime_error("cannot make a pipe for signals");
  }
  struct sigaction action {};
  action.sa_handler = Stop;
  sigemptyset(&action.sa_mask);
  // A closed terminal ends the simulator as Ctrl-C does.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

void WaitForStop() {
  pollfd stop{stopPipe[0], POLLIN, 0};
  while (poll(&stop, 1, -1) < 0 && errno == EINTR) {
  }
}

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
                      "add the record to this registry overlay file (TESSEL_REGISTRY) for as "
                      "long as the simulator runs");
  command->callback([&context, &run, port, registry] {
    run = [&context, port, registry] {
      StopOnSignals();
      PtyInstrument instrument;
      const std::string resource = "ASRL" + std::to_string(*port) + "::INSTR";
      const std::string record = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessel\\Ports]\n\"COM" +
                                 std::to_string(*port) + "\"=\"" + instrument.path() + "\"\n" +
                                 SimulatorMark(getpid());
      // Gone before the pty is, so that no mapping leads to a pty nobody holds.
      std::optional<OverlayRecord> mapping;
      if (!registry->empty()) mapping.emplace(*registry, record);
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
      WaitForStop();
      return 0;
    };
  });
}

}  // namespace tool
