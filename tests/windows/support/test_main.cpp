// Test runner on Windows: points TESSEL_CONF and TESSEL_RUNTIME_DIR at this
// process's own scratch directory before any test runs, and removes it at
// the end, as the POSIX runner does.  A child started to run a program
// (child_program.h) runs it in its parent's surroundings instead.
#include <gtest/gtest.h>

#include <filesystem>

#include "child_program.h"
#include "test_env.h"

int main(int argc, char** argv) {
  const int childResult = testenv::RunChildProgramIfAsked();
  if (childResult >= 0) return childResult;
  testing::InitGoogleTest(&argc, argv);
  setenv("TESSEL_CONF", testenv::ConfPath().c_str(), 1);
  setenv("TESSEL_RUNTIME_DIR", testenv::RuntimeDir().c_str(), 1);
  const int result = RUN_ALL_TESTS();
  std::error_code ignored;
  std::filesystem::remove_all(testenv::Dir(), ignored);
  return result;
}
