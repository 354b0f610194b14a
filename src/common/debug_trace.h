// The diagnostic trace that TESSEL_DEBUG turns on: one line per failing
// system call and per status a public function returns, to the standard
// error or to the file the variable names.  "0" or unset is off, a number is
// on (every level traces everything today); anything else is the path of a
// file the lines are appended to (the standard error when it cannot be
// opened).
//
// The variable is read once per process; when the trace is off the cost of a
// trace point is one test of a cached flag.  Each library keeps its own
// copy of this state and writes its lines with one write each, so lines of
// the core and of the system layer never mix within a line.
#ifndef TESSEL_COMMON_DEBUG_TRACE_H
#define TESSEL_COMMON_DEBUG_TRACE_H

#include <fcntl.h>
#include <unistd.h>
#ifdef _WIN32
// The C runtime's name for a descriptor a child process does not inherit.
#define O_CLOEXEC _O_NOINHERIT
#endif

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tessel_trace {

// The descriptor the lines go to; -1 when the trace is off.
inline int OpenSink() {
  const char* value = std::getenv("TESSEL_DEBUG");
  if (!value || !*value) return -1;
  char* end = nullptr;
  const long level = std::strtol(value, &end, 10);
  if (*end == '\0') return level > 0 ? STDERR_FILENO : -1;
  const int fd = open(value, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  return fd >= 0 ? fd : STDERR_FILENO;
}

inline int Sink() {
  static const int fd = OpenSink();
  return fd;
}

inline bool On() {
  return Sink() >= 0;
}

// Writes "tessel: <formatted text>\n" as one line, cut to 1 KiB.
[[gnu::format(printf, 1, 2)]] inline void Line(const char* format, ...) {
  if (!On()) return;
  char line[1024] = "tessel: ";
  const std::size_t prefix = std::strlen(line);
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(line + prefix, sizeof line - prefix - 1, format, arguments);
  va_end(arguments);
  const std::size_t length = std::strlen(line);
  line[length] = '\n';
  [[maybe_unused]] const ssize_t written = write(Sink(), line, length + 1);
}

}  // namespace tessel_trace

#endif  // TESSEL_COMMON_DEBUG_TRACE_H
