// Child processes for tests of what crosses processes, on Windows: a test
// starts its own program again, which runs one of the functions registered
// here by name instead of the tests, in the parent's environment (its
// runtime directory and configuration file included).
#ifndef TESSEL_TESTS_WINDOWS_SUPPORT_CHILD_PROGRAM_H
#define TESSEL_TESTS_WINDOWS_SUPPORT_CHILD_PROGRAM_H

#include <windows.h>

#include <functional>
#include <string>

namespace testenv {

// Makes `program` runnable as a child under `name`; for static registration.
bool RegisterChildProgram(const std::string& name, std::function<int()> program);

// The child running the program `name`; its process handle, to be closed.
// With `suspended` its first thread has not started: it runs no code of
// its own until ResumeThread.
PROCESS_INFORMATION StartChildProgram(const std::string& name, bool suspended = false);

// Waits for the child and closes its handles: its exit code.
DWORD WaitChildProgram(PROCESS_INFORMATION child);

// In main: the exit code of the program a child was started to run, or -1
// in a process that is no child.
int RunChildProgramIfAsked();

}  // namespace testenv

#endif  // TESSEL_TESTS_WINDOWS_SUPPORT_CHILD_PROGRAM_H
