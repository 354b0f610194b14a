// ui: the instrument console in the browser, served on this machine's
// loopback addresses until interrupted.
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "commands.h"
#include "progress.h"
#include "ui_server.h"
#include "wakeup.h"

extern char** environ;

namespace tool {

namespace {

// The user's browser, as the desktop chooses it; the tool goes on serving
// whatever becomes of it.
void OpenBrowser(const std::string& url) {
  char* const argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  if (const int error = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ)) {
    std::fprintf(stderr, "tessel: cannot start a browser (xdg-open: %s): open the address above\n",
                 std::strerror(error));
    return;
  }
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
}

void WaitForInterrupt() {
  WakeupPipe wakeup;
  const SignalsToPipe signals({SIGINT, SIGTERM}, wakeup);
  pollfd ready{wakeup.fd(), POLLIN, 0};
  while (poll(&ready, 1, -1) < 0 && errno == EINTR) {
  }
}

}  // namespace

void AddUiCommand(CLI::App& app, const Context& context, Run& run) {
  auto* command = app.add_subcommand(
      "ui", "the instrument console as a web page on this machine, until interrupted");
  auto port = std::make_shared<int>(0);
  auto open = std::make_shared<bool>(false);
  command->add_option("--port", *port, "the TCP port to listen on (0: a free one)")
      ->check(CLI::Range(0, 65535))
      ->capture_default_str();
  command->add_flag("--open", *open, "open the page in your browser");
  command->callback([&context, &run, port, open] {
    run = [&context, port, open] {
      Progress::disabled = true;
      UiServer server(*port);
      const std::vector<std::string> urls = server.Urls();
      if (context.json) {
        PrintJson({{"port", server.port()}, {"urls", urls}});
      } else {
        std::printf("tessel ui: %s\n", urls.front().c_str());
        for (std::size_t i = 1; i < urls.size(); ++i)
          std::printf("      also %s\n", urls[i].c_str());
        std::printf("the address holds the page's token: keep it to yourself; Ctrl-C ends\n");
      }
      std::fflush(stdout);
      if (*open) OpenBrowser(urls.front());
      WaitForInterrupt();
      return 0;
    };
  });
}

}  // namespace tool
