// Child processes for tests that need a second process: one that maps the
// same shared block, holds the same lock or opens the same port.
#ifndef TESSEL_TESTS_SUPPORT_CHILD_PROCESS_H
#define TESSEL_TESTS_SUPPORT_CHILD_PROCESS_H

#include <sys/types.h>

#include <functional>
#include <string>

namespace testenv {

// Forks a child that runs body and leaves with its result through _exit, so
// it never returns into the test framework.  An alarm ends a child that hangs.
pid_t StartChild(const std::function<int()>& body);

// Runs body in a child whose standard error goes to a file: the child's exit
// code (as WaitExit gives it) and what it wrote there.
struct ChildOutput {
  int exitCode;
  std::string standardError;
};
ChildOutput RunCapturingStderr(const std::function<int()>& body);

// For a child running as root: becomes the user and group nobody, without
// root's other groups; any other user stays who it is.  false when that
// fails.
bool BecomeAnUnprivilegedUser();

// For a child: makes the file at `path` one this process may not open,
// whatever user the tests run as (root becomes the user nobody, for whom a
// file of root's with mode 0600 is closed); false when that fails.
bool LoseAccessTo(const std::string& path);

// The child's exit code; -1 when a signal ended it, or when it has not ended
// within ten seconds (it is killed then).
int WaitExit(pid_t pid);

// A program of a test binary's own, which its main runs in place of the
// tests when the command line names it: for a test that needs a fresh
// process, whose library state is its own and whose environment is set
// before the library first looks at it.  It returns the exit code.
using Program = int (*)();

// Registers `program` under `name`, for an initializer at namespace scope.
bool AddProgram(const char* name, Program program);

// The program this process's command line names, or null when it names
// none and the tests run.
const char* ProgramName(int argc, char** argv);

// Runs the program `name`: its exit code, 127 when there is none of that name.
int RunProgram(const char* name);

// For a child: becomes this test binary running the program `name`; returns
// (127) only when that fails.
int ExecProgram(const char* name);

// Kills and reaps a child when the test ends, however it ends.
class ChildGuard {
 public:
  explicit ChildGuard(pid_t pid) : pid_(pid) {}
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;
  ~ChildGuard() { Kill(); }

  // Kills and reaps the child now.
  void Kill();

 private:
  pid_t pid_;
};

}  // namespace testenv

#endif  // TESSEL_TESTS_SUPPORT_CHILD_PROCESS_H
