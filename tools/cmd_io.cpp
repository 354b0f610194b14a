// query, write and read: one transfer each.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>

#include "attributes.h"
#include "commands.h"

namespace tool {

namespace {

// The three commands share this set of options. `count` and `until` are bound only by read, and
// `data` only by query and write.
struct IoOptions {
  std::string resource, data, until;
  // Optional, so that --count 0 can be told from no --count at all.
  std::optional<std::size_t> count;
  bool hex = false;
  LineOptions line;
};

// Only write goes through here. Query calls Unescape itself, because its --hex concerns the answer
// and not the command.
std::string Payload(const IoOptions& options) {
  if (!options.hex) return Unescape(options.data);
  const auto bytes = ParseHex(options.data);
  if (!bytes) throw UsageFailure("--hex: not hexadecimal bytes: " + options.data);
  return *bytes;
}

void PrintData(const Context& context, const IoOptions& options, const std::string& data) {
  if (context.json) {
    // `bytes` is the size of the data as received, so it still counts a line end that the plain
    // text output drops.
    PrintJson({{"ok", true},
               {"bytes", data.size()},
               {options.hex ? "hex" : "text", options.hex ? HexDump(data) : data}});
  } else if (options.hex) {
    std::printf("%s\n", HexDump(data).c_str());
  } else {
    const std::string text = TrimLineEnd(data);
    // Written by length, because the data may hold a NUL byte, at which printf's %s would stop.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
  }
}

// `dataName` names the data argument, if any; `hexHelp` says what --hex does.
std::shared_ptr<IoOptions> AddIo(CLI::App& app, const char* name, const char* what,
                                 const char* dataName, const char* dataHelp, const char* hexHelp) {
  // CLI11 stores references to these fields and fills them while parsing, after this function has
  // returned. The shared pointer, captured by the callback and then by `run`, keeps them alive
  // until the command has run.
  auto options = std::make_shared<IoOptions>();
  auto* command = app.add_subcommand(name, what);
  command->add_option("RSRC", options->resource, "resource name, e.g. ASRL1::INSTR")->required();
  if (dataName) {
    command->add_option(dataName, options->data, dataHelp)->required();
  }
  command->add_flag("--hex", options->hex, hexHelp);
  options->line.AddTo(*command);
  return options;
}

}  // namespace

void AddIoCommands(CLI::App& app, const Context& context, Run& run) {
  auto query =
      AddIo(app, "query", "writes CMD and the termination character, prints the answer", "CMD",
            "text, with \\n, \\r, \\t and \\xHH escapes", "show the answer as hexadecimal bytes");
  // Parsing only stores the work in `run`; no session opens before `run` is called. `context` and
  // `run` are captured by reference and must outlive the parser.
  app.get_subcommand("query")->callback([&context, &run, query] {
    run = [&context, query] {
      ResourceManager rm;
      Instrument instrument(rm, query->resource, query->line);
      // The command is text; --hex shows the answer.
      const std::string command = Unescape(query->data) + static_cast<char>(query->line.Termchar());
      instrument.Write(command);
      PrintData(context, *query, instrument.ReadResponse());
      return 0;
    };
  });

  auto write = AddIo(app, "write", "writes DATA as it is given", "DATA",
                     "text with \\n, \\r, \\t and \\xHH escapes, or with --hex hexadecimal bytes",
                     "DATA is hexadecimal bytes: 01 02 ff or 0102ff");
  app.get_subcommand("write")->callback([&context, &run, write] {
    run = [&context, write] {
      ResourceManager rm;
      Instrument instrument(rm, write->resource, write->line);
      // Bad hexadecimal throws here, before a single byte is written.
      const std::string data = Payload(*write);
      // Unlike query, this adds no termination character: DATA has to contain it if the device
      // needs one.
      instrument.Write(data);
      if (context.json) PrintJson({{"ok", true}, {"bytes", data.size()}});
      return 0;
    };
  });

  auto read = AddIo(app, "read",
                    "reads up to the termination character, --count bytes or --until a character",
                    nullptr, nullptr, "show the data as hexadecimal bytes");
  auto* readCommand = app.get_subcommand("read");
  readCommand->add_option("--count", read->count, "read exactly N bytes");
  readCommand->add_option("--until", read->until, "read up to this character");
  readCommand->callback([&context, &run, read] {
    run = [&context, read] {
      ResourceManager rm;
      Instrument instrument(rm, read->resource, read->line);
      std::string data;
      // --count takes precedence when --until is given too. With neither, the read ends at the
      // termination character of the line options.
      if (read->count) {
        data = instrument.ReadCount(*read->count);
      } else if (!read->until.empty()) {
        const auto until = ParseCharacter(read->until);
        if (!until) throw UsageFailure("--until: not a character: " + read->until);
        data = instrument.ReadUntil(*until);
      } else {
        data = instrument.ReadUntil(read->line.Termchar());
      }
      PrintData(context, *read, data);
      return 0;
    };
  });
}

}  // namespace tool
