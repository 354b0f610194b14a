// monitor: the serial events of a port as they come, until interrupted.
#include <CLI/CLI.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>

#include "attributes.h"
#include "commands.h"

namespace tool {

namespace {

volatile std::sig_atomic_t interrupted = 0;

struct EventKind {
  ViEventType type;
  const char* name;
  ViAttr line;  // the line's state attribute, 0 for none
};

constexpr EventKind kEvents[] = {
    {VI_EVENT_ASRL_CTS, "cts", VI_ATTR_ASRL_CTS_STATE},
    {VI_EVENT_ASRL_DSR, "dsr", VI_ATTR_ASRL_DSR_STATE},
    {VI_EVENT_ASRL_DCD, "dcd", VI_ATTR_ASRL_DCD_STATE},
    {VI_EVENT_ASRL_RI, "ri", VI_ATTR_ASRL_RI_STATE},
    {VI_EVENT_ASRL_BREAK, "break", 0},
    {VI_EVENT_ASRL_CHAR, "char", 0},
};

std::string StateName(ViSession vi, ViAttr line) {
  ViInt16 state = VI_STATE_UNKNOWN;
  viGetAttribute(vi, line, &state);
  return state == VI_STATE_ASSERTED     ? "asserted"
         : state == VI_STATE_UNASSERTED ? "unasserted"
                                        : "unknown";
}

std::string Now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(ms.count()));
  return text;
}

}  // namespace

void EnableSerialEvents(ViSession vi, const std::string& resource, bool characters) {
  for (const EventKind& kind : kEvents) {
    if (kind.type == VI_EVENT_ASRL_CHAR && !characters) continue;
    Check(vi, viEnableEvent(vi, kind.type, VI_QUEUE, VI_NULL),
          std::string("enabling the ") + kind.name + " event", resource);
  }
}

bool NextSerialEvent(ViSession vi, ViUInt32 timeoutMs, nlohmann::json& event, ViStatus* waited) {
  ViEventType type = 0;
  ViEvent context = VI_NULL;
  const ViStatus status = viWaitOnEvent(vi, VI_ALL_ENABLED_EVENTS, timeoutMs, &type, &context);
  if (waited) *waited = status;
  if (status < VI_SUCCESS) return false;
  viClose(context);
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  event = {{"time", Now()},
           {"ms", std::chrono::duration_cast<std::chrono::milliseconds>(now).count()}};
  for (const EventKind& kind : kEvents) {
    if (kind.type != type) continue;
    event["event"] = kind.name;
    if (kind.line) event["state"] = StateName(vi, kind.line);
  }
  if (type == VI_EVENT_ASRL_CHAR) {
    ViUInt32 available = 0;
    viGetAttribute(vi, VI_ATTR_ASRL_AVAIL_NUM, &available);
    std::string bytes(available, '\0');
    ViUInt32 count = 0;
    if (available > 0) {
      // All of them, the termination character no end.
      const TemporaryAttribute noTermchar(vi, VI_ATTR_TERMCHAR_EN, VI_FALSE, "reading");
      const TemporaryAttribute noEnd(vi, VI_ATTR_ASRL_END_IN, VI_ASRL_END_NONE, "reading");
      viRead(vi, reinterpret_cast<ViPBuf>(bytes.data()), available, &count);
    }
    bytes.resize(count);
    event["data"] = Printable(bytes);
  }
  return true;
}

std::string DescribeEvent(const nlohmann::json& event) {
  std::string line = event.value("time", "") + "  " + event.value("event", "?");
  if (event.contains("state")) line += " " + event["state"].get<std::string>();
  if (event.contains("data")) line += " \"" + event["data"].get<std::string>() + "\"";
  return line;
}

void AddMonitorCommand(CLI::App& app, const Context& context, Run& run) {
  auto* command = app.add_subcommand(
      "monitor", "prints serial events (modem lines, breaks, characters) until interrupted");
  auto resource = std::make_shared<std::string>();
  auto count = std::make_shared<unsigned>(0);
  auto line = std::make_shared<LineOptions>();
  command->add_option("RSRC", *resource, "resource name")->required();
  command->add_option("--count", *count, "stop after N events (0: never)");
  line->AddTo(*command);
  command->callback([&context, &run, resource, count, line] {
    run = [&context, resource, count, line] {
      std::signal(SIGINT, [](int) { interrupted = 1; });
      std::signal(SIGTERM, [](int) { interrupted = 1; });
      ResourceManager rm;
      Instrument instrument(rm, *resource, *line);
      EnableSerialEvents(instrument.get(), *resource);
      // From here on no event is missed: a script may start its device.
      if (context.json) {
        PrintJson({{"watching", *resource}});
      } else {
        std::printf("watching %s; Ctrl-C ends\n", resource->c_str());
      }
      std::fflush(stdout);
      for (unsigned seen = 0; !interrupted && (*count == 0 || seen < *count);) {
        nlohmann::json event;
        if (!NextSerialEvent(instrument.get(), 100, event)) continue;
        ++seen;
        std::printf("%s\n", context.json ? event.dump().c_str() : DescribeEvent(event).c_str());
        std::fflush(stdout);
      }
      return 0;
    };
  });
}

}  // namespace tool
