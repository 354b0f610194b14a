// Test runner: points every TESSEL_ variable at this process's own scratch
// directory before any test runs, so tests run in parallel without sharing
// locks, shared blocks or configuration.  A command line that names one of
// the binary's own programs runs that program in the same surroundings.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>

#include "child_process.h"
#include "test_env.h"

int main(int argc, char** argv) {
  const char* program = testenv::ProgramName(argc, argv);
  if (!program) testing::InitGoogleTest(&argc, argv);
  setenv("TESSEL_CONF", testenv::ConfPath().c_str(), 1);
  setenv("TESSEL_REGISTRY", testenv::RegistryPath().c_str(), 1);
  setenv("TESSEL_RUNTIME_DIR", testenv::RuntimeDir().c_str(), 1);
  setenv("HOME", testenv::HomeDir().c_str(), 1);
  setenv("XDG_CONFIG_HOME", testenv::UserConfigDir().c_str(), 1);
  setenv("TESSEL_ETC_ROOT", testenv::EtcDir().c_str(), 1);
  // No machine's own ports: a test that wants some describes them.
  setenv("TESSEL_SYSFS_ROOT", testenv::EmptyMachineDir().c_str(), 1);
  setenv("TESSEL_DEV_ROOT", testenv::EmptyMachineDir().c_str(), 1);
  const pid_t runner = getpid();
  const int result = program ? testenv::RunProgram(program) : RUN_ALL_TESTS();
  // Children forked by tests leave through _exit and never get here.
  if (getpid() == runner) {
    std::error_code ignored;
    std::filesystem::remove_all(testenv::Dir(), ignored);
  }
  return result;
}
