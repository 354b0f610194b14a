#include "report.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "port_mappings.h"
#include "status_names.h"

namespace tool {

namespace {

// Whether the library takes `resource` for a name of a resource, there or not.
bool NameParses(const std::string& resource) {
  ViSession rm = VI_NULL;
  if (viOpenDefaultRM(&rm) < VI_SUCCESS) return false;
  ViUInt16 type = 0, number = 0;
  const bool parses = viParseRsrc(rm, resource.c_str(), &type, &number) >= VI_SUCCESS;
  viClose(rm);
  return parses;
}

// The device a port name maps to: the device a path leads to, the registry
// overlay's mapping of COMn, or the onboard port COMn is.
std::string DevicePath(const std::string& resource) {
  if (const std::string path = CarriedPath(resource); !path.empty()) {
    std::error_code unresolved;
    const std::filesystem::path device = std::filesystem::canonical(path, unresolved);
    return unresolved ? path : device.string();
  }
  std::smatch match;
  if (!std::regex_search(resource, match, std::regex("^(ASRL|COM)([0-9]+)", std::regex::icase))) {
    return {};
  }
  const int port = std::stoi(match[2]);
  const auto mappings = OverlayPortMappings();
  if (const auto found = mappings.find(port); found != mappings.end()) {
    const std::string& device = found->second.device;
    return device.starts_with('/') ? device : "/dev/" + device;
  }
  return "/dev/ttyS" + std::to_string(port - 1);
}

namespace fs = std::filesystem;

// `process` is /proc/PID.  A process may end while its descriptors are
// listed: the listing then ends without an exception.
std::optional<bool> HasOpen(const fs::path& process, const std::string& device) {
  std::error_code error;
  fs::directory_iterator fd(process / "fd", error);
  if (error) return std::nullopt;
  for (; !error && fd != fs::directory_iterator(); fd.increment(error)) {
    std::error_code unreadable;
    if (fs::read_symlink(fd->path(), unreadable) == device) return true;
  }
  return false;
}

}  // namespace

std::string PortHolders(const std::string& resource) {
  const std::string device = DevicePath(resource);
  std::string holders;
  std::error_code error;
  if (device.empty()) return holders;
  for (const auto& process : fs::directory_iterator("/proc", error)) {
    const std::string pid = process.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos ||
        pid == std::to_string(getpid()) || !HasOpen(process.path(), device).value_or(false)) {
      continue;
    }
    std::string name;
    std::getline(std::ifstream(process.path() / "comm"), name);
    if (!holders.empty()) holders += ", ";
    holders += pid + " (" + name + ")";
  }
  return holders;
}

std::optional<bool> ProcessHolds(int pid, const std::string& device) {
  const fs::path process = "/proc/" + std::to_string(pid);
  std::error_code error;
  if (!fs::exists(process, error)) return false;
  return HasOpen(process, device);
}

std::string Hint(const Context& context, ViStatus status, const std::string& resource) {
  switch (status) {
    case VI_ERROR_NPERMISSION:
      return "you may not open the device: serial devices usually belong to the group dialout; "
             "join it with `sudo usermod -aG dialout $USER` and log in again";
    case VI_ERROR_RSRC_BUSY: {
      const std::string holders = PortHolders(resource);
      return "another program has the port open" +
             (holders.empty() ? std::string(" (`fuser -v DEVICE` tells which)") : ": " + holders);
    }
    case VI_ERROR_RSRC_NFOUND:
      if (resource.empty()) return {};
      if (NameParses(resource)) {
        return "the name is right, the device is not there: is it plugged in and switched on? "
               "`tessel list --all` shows every port, and why one is left out";
      }
      [[fallthrough]];
    case VI_ERROR_INV_RSRC_NAME:
      return "a serial resource is named ASRLn::INSTR (n from 1 to 256), COMn, by its device "
             "path (/dev/ttyUSB0) or by an alias; `tessel list` shows the ones there are";
    case VI_ERROR_INTF_NUM_NCONFIG:
      return "the port's configuration record is disabled: `tessel config enable " + resource + "`";
    case VI_ERROR_TMO:
      return context.shell
                 ? "no answer in time: check the cable and the line settings (set BAUD=N, "
                   "set PARITY=P), the termination character (set TERMCHAR=C) and the "
                   "time-out (set TMO_VALUE=MS)"
                 : "no answer in time: check the cable and the line settings (--baud, --parity), "
                   "the termination character (--termchar) and the time-out (--timeout)";
    case VI_ERROR_SYSTEM_ERROR:
      return "the library could not use its runtime directory or a system resource; "
             "standard error says why";
    default:
      return {};
  }
}

void PrintJson(const nlohmann::json& result) {
  // Binary data is not UTF-8; its bad bytes come out as U+FFFD.
  std::printf("%s\n",
              result.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

std::string KeptReason(const std::string& description) {
  // No standard text has a parenthesis of its own.
  const std::size_t open = description.find(" (");
  if (open == std::string::npos || !description.ends_with(')')) return {};
  return description.substr(open + 2, description.size() - open - 3);
}

nlohmann::json FailureJson(const Context& context, const VisaFailure& failure) {
  return {{"ok", false},
          {"error",
           {{"doing", failure.what()},
            {"status", StatusName(failure.status)},
            {"code", failure.status},
            {"description", failure.description},
            {"reason", KeptReason(failure.description)},
            {"hint", Hint(context, failure.status, failure.resource)}}}};
}

void ReportFailure(const Context& context, const VisaFailure& failure) {
  if (context.json) {
    PrintJson(FailureJson(context, failure));
    return;
  }
  const std::string hint = Hint(context, failure.status, failure.resource);
  std::fprintf(stderr, "tessel: %s: %s: %s\n", failure.what(), StatusName(failure.status).c_str(),
               failure.description.c_str());
  if (!hint.empty()) std::fprintf(stderr, "hint: %s\n", hint.c_str());
}

void ReportToolFailure(const Context& context, const std::string& doing,
                       const std::string& description, const std::string& hint) {
  if (context.json) {
    PrintJson({{"ok", false},
               {"error", {{"doing", doing}, {"description", description}, {"hint", hint}}}});
    return;
  }
  std::fprintf(stderr, "tessel: %s\n", description.c_str());
  if (!hint.empty()) std::fprintf(stderr, "%s\n", hint.c_str());
}

}  // namespace tool
