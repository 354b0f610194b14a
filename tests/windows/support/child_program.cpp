#include "child_program.h"

#include <cstdlib>
#include <map>
#include <stdexcept>

namespace testenv {

namespace {

constexpr const char* kVariable = "TESSEL_TEST_CHILD_PROGRAM";

std::map<std::string, std::function<int()>>& Programs() {
  static std::map<std::string, std::function<int()>> programs;
  return programs;
}

}  // namespace

bool RegisterChildProgram(const std::string& name, std::function<int()> program) {
  Programs()[name] = std::move(program);
  return true;
}

PROCESS_INFORMATION StartChildProgram(const std::string& name, bool suspended) {
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, sizeof self);
  std::string commandLine = std::string("\"") + self + "\"";
  SetEnvironmentVariableA(kVariable, name.c_str());
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  if (!CreateProcessA(self, commandLine.data(), nullptr, nullptr, FALSE,
                      suspended ? CREATE_SUSPENDED : 0, nullptr, nullptr, &startup, &child)) {
    SetEnvironmentVariableA(kVariable, nullptr);
    throw std::runtime_error("cannot start a child for " + name);
  }
  SetEnvironmentVariableA(kVariable, nullptr);
  return child;
}

DWORD WaitChildProgram(PROCESS_INFORMATION child) {
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  return code;
}

int RunChildProgramIfAsked() {
  const char* name = std::getenv(kVariable);
  if (!name) return -1;
  const auto program = Programs().find(name);
  return program == Programs().end() ? 127 : program->second();
}

}  // namespace testenv
