// shell: an interactive session on one instrument, with line editing and
// history.
#include <editline/readline.h>
#include <poll.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>
#include <utility>

#include "attributes.h"
#include "commands.h"
#include "status_names.h"
#include "wakeup.h"

namespace tool {

namespace {

constexpr const char* kShellHelp =
    "  TEXT?             a query: writes TEXT, prints the answer\n"
    "  query TEXT        the same for any TEXT\n"
    "  write TEXT        writes TEXT and the termination character\n"
    "  read [N]          reads up to the termination character, or N bytes\n"
    "  info              every readable attribute\n"
    "  get ATTR          one attribute\n"
    "  set ATTR=VALUE    sets attributes (names, numbers, value names)\n"
    "  stb               reads the status byte\n"
    "  clear             clears the device\n"
    "  events [N]        waits for N serial events (default 1), 5 s each\n"
    "  help, quit\n";

class Shell {
 public:
  // `interrupted` is set by a Ctrl-C during a command.
  Shell(const Context& context, Instrument& instrument, const LineOptions& line,
        const std::atomic<bool>& interrupted)
      : context_(context),
        instrument_(instrument),
        termchar_(static_cast<char>(line.Termchar())),
        interrupted_(interrupted) {}

  // False when the session should end.
  bool Execute(const std::string& input) {
    std::istringstream words(input);
    std::string verb;
    words >> verb;
    std::string rest;
    std::getline(words >> std::ws, rest);
    if (verb.empty()) return true;
    if (verb == "quit" || verb == "exit") return false;
    try {
      Dispatch(verb, rest, input);
    } catch (const VisaFailure& failure) {
      if (interrupted_) std::fputc('\n', stderr);  // after the ^C the terminal echoed
      ReportFailure(context_, failure);
    } catch (const std::exception& failure) {  // UsageFailure, a number that is none
      std::fprintf(stderr, "tessel: %s\n", failure.what());
    }
    return true;
  }

 private:
  void Dispatch(const std::string& verb, const std::string& rest, const std::string& input) {
    if (verb == "help") {
      std::fputs(kShellHelp, stdout);
    } else if (verb == "query") {
      Query(rest);
    } else if (verb == "write") {
      instrument_.Write(Unescape(rest) + termchar_);
    } else if (verb == "read") {
      Print(rest.empty() ? instrument_.ReadUntil(static_cast<unsigned char>(termchar_))
                         : instrument_.ReadCount(std::stoul(rest)));
    } else if (verb == "info") {
      PrintAttributes(context_, ReadAttributes(instrument_.get()));
    } else if (verb == "get") {
      Get(rest);
    } else if (verb == "set") {
      std::istringstream assignments(rest);
      for (std::string assignment; assignments >> assignment;) {
        SetAttribute(context_, instrument_.get(), assignment, instrument_.resource());
        Get(assignment.substr(0, assignment.find('=')));
      }
    } else if (verb == "stb") {
      const ViUInt16 status = instrument_.ReadStatusByte();
      std::printf("status byte %u (0x%02X)\n", status, status);
    } else if (verb == "clear") {
      Check(instrument_.get(), viClear(instrument_.get()), "clearing the device",
            instrument_.resource());
    } else if (verb == "events") {
      Events(rest.empty() ? 1 : std::stoul(rest));
    } else if (input.back() == '?' || input.find("? ") != std::string::npos) {
      Query(input);
    } else {
      throw UsageFailure("unknown command " + verb + " (help lists them)");
    }
  }

  void Query(const std::string& text) { Print(instrument_.Query(Unescape(text))); }

  void Print(const std::string& data) { std::printf("%s\n", Printable(TrimLineEnd(data)).c_str()); }

  void Get(const std::string& name) {
    const Attribute* attribute = FindAttribute(name);
    if (!attribute) throw UsageFailure("no such attribute: " + name);
    AttributeValue value;
    Check(instrument_.get(), ReadAttribute(instrument_.get(), *attribute, value),
          std::string("reading ") + attribute->constant, instrument_.resource());
    const std::string names = ValueNames(*attribute, value.number);
    std::printf("%s = %s%s\n", attribute->constant,
                attribute->kind == Kind::String ? value.text.c_str()
                                                : FormatNumber(*attribute, value.number).c_str(),
                names.empty() ? "" : (" (" + names + ")").c_str());
  }

  void Events(unsigned long wanted) {
    if (!eventsEnabled_) EnableSerialEvents(instrument_.get(), instrument_.resource());
    eventsEnabled_ = true;
    for (unsigned long i = 0; i < wanted && !interrupted_; ++i) {
      nlohmann::json event;
      if (!NextSerialEvent(instrument_.get(), 5000, event)) {
        std::printf("no event within 5 s\n");
        return;
      }
      std::printf("%s\n", DescribeEvent(event).c_str());
    }
  }

  const Context& context_;
  Instrument& instrument_;
  char termchar_;
  const std::atomic<bool>& interrupted_;
  bool eventsEnabled_ = false;
};

// A Ctrl-C while a line is typed drops the line.  The line editor reads its
// keys through ReadKey, which waits for the keyboard and Ctrl-C's signal at
// once; the signal then ends the line as Enter would, and marks it dropped.
const WakeupPipe* promptInterrupts = nullptr;
bool lineDropped = false;

int ReadKey(FILE*) {
  pollfd fds[] = {{STDIN_FILENO, POLLIN, 0}, {promptInterrupts->fd(), POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return EOF;
    }
    if (promptInterrupts->Take()) {
      lineDropped = true;
      [[maybe_unused]] const ssize_t shown = write(STDOUT_FILENO, "^C", 2);
      return '\n';
    }
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    unsigned char key = 0;
    const ssize_t got = read(STDIN_FILENO, &key, 1);
    if (got == 1) return key;
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return EOF;
  }
}

// Until `done`: after a Ctrl-C, aborts the session's transfers.
void AbortOnInterrupt(ViSession vi, const WakeupPipe& interrupts, const WakeupPipe& done,
                      std::atomic<bool>& interrupted) {
  pollfd fds[] = {{interrupts.fd(), POLLIN, 0}, {done.fd(), POLLIN, 0}};
  for (;;) {
    const int wait = interrupted ? static_cast<int>(kAbortRepeat.count()) : -1;
    if (poll(fds, 2, wait) < 0 && errno != EINTR) return;
    if (done.Take()) return;  // the command has ended
    if (interrupts.Take()) interrupted = true;
    if (interrupted) viTerminate(vi, VI_NULL, VI_NULL);
  }
}

// Runs one command; a Ctrl-C meanwhile ends the read (or write) it waits
// in with VI_ERROR_ABORT, and the shell goes on.
bool ExecuteInterruptibly(Shell& shell, const std::string& line, ViSession vi,
                          const WakeupPipe& interrupts, std::atomic<bool>& interrupted) {
  const WakeupPipe done;
  interrupted = false;
  std::thread watcher(AbortOnInterrupt, vi, std::cref(interrupts), std::cref(done),
                      std::ref(interrupted));
  const bool more = shell.Execute(line);
  done.Notify();
  watcher.join();
  return more;
}

// Lines of earlier sessions, kept in the user's state directory.
class History {
 public:
  History() {
    const char* state = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    if (state && state[0] == '/') {
      path_ = std::string(state) + "/tessel";
    } else if (home && *home) {
      path_ = std::string(home) + "/.local/state/tessel";
    } else {
      return;
    }
    std::error_code ignored;
    std::filesystem::create_directories(path_, ignored);
    path_ += "/shell_history";
    stifle_history(1000);
    read_history(path_.c_str());
  }
  History(const History&) = delete;
  History& operator=(const History&) = delete;

  // Written at once, so that a shell that is killed keeps it and another one
  // started meanwhile has it.
  void Add(const std::string& line) {
    add_history(line.c_str());
    if (!path_.empty()) write_history(path_.c_str());
  }

 private:
  std::string path_;
};

}  // namespace

void AddShellCommand(CLI::App& app, const Context& context, Run& run) {
  auto* command = app.add_subcommand("shell", "an interactive session with an instrument");
  auto resource = std::make_shared<std::string>();
  auto line = std::make_shared<LineOptions>();
  command->add_option("RSRC", *resource, "resource name")->required();
  line->AddTo(*command);
  command->callback([&context, &run, resource, line] {
    run = [&context, resource, line] {
      ResourceManager rm;
      Instrument instrument(rm, *resource, *line);
      Context inShell = context;
      inShell.shell = true;
      std::atomic<bool> interrupted = false;
      Shell shell(inShell, instrument, *line, interrupted);
      std::printf("connected to %s; help lists the commands, Ctrl-C cancels\n", resource->c_str());
      const std::string prompt = *resource + "> ";
      const WakeupPipe interrupts;
      const SignalsToPipe route({SIGINT}, interrupts);
      promptInterrupts = &interrupts;
      rl_getc_function = ReadKey;  // before the editor starts, which History does
      History history;
      while (char* input = readline(prompt.c_str())) {
        const std::string text = input;
        std::free(input);
        if (std::exchange(lineDropped, false)) continue;
        if (!text.empty()) history.Add(text);
        const bool more =
            ExecuteInterruptibly(shell, text, instrument.get(), interrupts, interrupted);
        std::fflush(stdout);
        if (!more) break;
      }
      return 0;
    };
  });
}

}  // namespace tool
