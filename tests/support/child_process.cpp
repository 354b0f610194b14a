#include "child_process.h"

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>

namespace testenv {

namespace {

constexpr char kProgramOption[] = "--test-program=";

std::map<std::string, Program>& Programs() {
  static std::map<std::string, Program> programs;
  return programs;
}

}  // namespace

bool AddProgram(const char* name, Program program) {
  return Programs().emplace(name, program).second;
}

const char* ProgramName(int argc, char** argv) {
  const std::size_t length = std::strlen(kProgramOption);
  if (argc != 2 || std::strncmp(argv[1], kProgramOption, length) != 0) return nullptr;
  return argv[1] + length;
}

int RunProgram(const char* name) {
  const auto found = Programs().find(name);
  return found == Programs().end() ? 127 : found->second();
}

int ExecProgram(const char* name) {
  const std::string option = kProgramOption + std::string(name);
  execl("/proc/self/exe", name, option.c_str(), static_cast<char*>(nullptr));
  return 127;
}

pid_t StartChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(30);
    _exit(body());
  }
  return pid;
}

ChildOutput RunCapturingStderr(const std::function<int()>& body) {
  char path[] = "/tmp/tessel-stderr-XXXXXX";
  const int file = mkstemp(path);
  if (file < 0) return {-1, ""};
  const pid_t pid = StartChild([&] { return dup2(file, STDERR_FILENO) < 0 ? 125 : body(); });
  close(file);
  ChildOutput output{WaitExit(pid), ""};
  std::ifstream written(path, std::ios::binary);
  output.standardError.assign(std::istreambuf_iterator<char>(written), {});
  unlink(path);
  return output;
}

bool BecomeAnUnprivilegedUser() {
  if (geteuid() != 0) return true;
  constexpr uid_t kNobody = 65534;
  return setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0;
}

bool LoseAccessTo(const std::string& path) {
  if (geteuid() != 0) return chmod(path.c_str(), 0) == 0;
  return chmod(path.c_str(), 0600) == 0 && chown(path.c_str(), 0, 0) == 0 &&
         BecomeAnUnprivilegedUser();
}

int WaitExit(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ChildGuard{pid}.Kill();
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ChildGuard::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace testenv
