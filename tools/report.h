// How the tool tells its user about results and failures: plain lines for
// people, JSON (--json) for scripts.
#ifndef TESSEL_TOOLS_REPORT_H
#define TESSEL_TOOLS_REPORT_H

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "session.h"

namespace tool {

struct Context {
  bool json = false;
  bool shell = false;  // inside `tessel shell`: hints name its commands, not options
};

// Prints a JSON result on standard output.
void PrintJson(const nlohmann::json& result);

// The failure on standard error (as JSON on standard output with --json),
// with the status's name, the library's description with the reason it
// kept, and after them a hint where there is one.
void ReportFailure(const Context& context, const VisaFailure& failure);
// The failure as ReportFailure gives it with --json.
nlohmann::json FailureJson(const Context& context, const VisaFailure& failure);

// A failure that is not the library's (a wrong command line, a file the
// tool cannot write) on standard error, with a hint below it where there is
// one; as JSON on standard output with --json, shaped as ReportFailure's.
void ReportToolFailure(const Context& context, const std::string& doing,
                       const std::string& description, const std::string& hint = {});

// The reason the library kept, which its description of a failure gives
// in parentheses after the standard text; "" when it kept none.
std::string KeptReason(const std::string& description);

// What the user may do about a status met while working on `resource`.
std::string Hint(const Context& context, ViStatus status, const std::string& resource);

// The programs that have the device behind `resource` open, as "pid (name)".
std::string PortHolders(const std::string& resource);

// Whether process `pid` has `device` open: false when there is no such
// process, nothing when its descriptors cannot be read (another user's).
std::optional<bool> ProcessHolds(int pid, const std::string& device);

}  // namespace tool

#endif  // TESSEL_TOOLS_REPORT_H
