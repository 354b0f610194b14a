// The configuration writer's file extensions on Windows: the exclusive new
// file and the lock a file names, across processes under the same server.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "child_program.h"
#include "test_env.h"
#include "w32_files.h"

namespace {

// The lock file a child takes: the parent's test directory is not its own.
constexpr const char* kLockPathVariable = "TESSEL_TEST_LOCK_PATH";

const bool kChildTakesTheLock = testenv::RegisterChildProgram("takes the lock", [] {
  const char* path = std::getenv(kLockPathVariable);
  const w32::HANDLE lock = w32::LockFileByNameA(path, 0);
  if (lock == w32::INVALID_HANDLE_VALUE) return w32::GetLastError() == w32::ERROR_TIMEOUT ? 1 : 2;
  w32::CloseHandle(lock);
  return 0;
});

DWORD LockedInAChild(const std::string& path) {
  setenv(kLockPathVariable, path.c_str(), 1);
  return testenv::WaitChildProgram(testenv::StartChildProgram("takes the lock"));
}

TEST(WriteNewFileA, MakesOnlyANewFileAndWritesAllOfIt) {
  const std::string fresh = testenv::Dir() + "\\fresh";
  ASSERT_EQ(w32::WriteNewFileA(fresh.c_str(), "content", 7, nullptr), w32::TRUE);
  EXPECT_EQ(testenv::ReadFile(fresh), "content");

  // Neither a file nor a directory under the name is written to.
  const std::string directory = testenv::Dir() + "\\directory";
  ASSERT_TRUE(CreateDirectoryA(directory.c_str(), nullptr));
  for (const std::string& taken : {fresh, directory}) {
    SCOPED_TRACE(taken);
    EXPECT_EQ(w32::WriteNewFileA(taken.c_str(), "new", 3, fresh.c_str()), w32::FALSE);
    EXPECT_NE(w32::GetLastError(), w32::ERROR_SUCCESS);
  }
  EXPECT_EQ(w32::WriteNewFileA(fresh.c_str(), "new", 3, nullptr), w32::FALSE);
  EXPECT_EQ(w32::GetLastError(), w32::ERROR_FILE_EXISTS);
  EXPECT_EQ(testenv::ReadFile(fresh), "content");
}

TEST(WriteNewFileA, TakesTheTemplatesHiddenAttribute) {
  const std::string original = testenv::Dir() + "\\visa.ini";
  testenv::WriteFile(original, "old");
  ASSERT_TRUE(SetFileAttributesA(original.c_str(), FILE_ATTRIBUTE_HIDDEN));
  const std::string copy = testenv::Dir() + "\\copy";
  ASSERT_EQ(w32::WriteNewFileA(copy.c_str(), "new", 3, original.c_str()), w32::TRUE);
  EXPECT_NE(GetFileAttributesA(copy.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_EQ(testenv::ReadFile(copy), "new");
}

TEST(LockFileByNameA, OneHolderAtATimeInThisProcessAndOthers) {
  const std::string path = testenv::Dir() + "\\edit.lock";
  const w32::HANDLE held = w32::LockFileByNameA(path.c_str(), 0);
  ASSERT_NE(held, w32::INVALID_HANDLE_VALUE);
  EXPECT_EQ(w32::LockFileByNameA(path.c_str(), 20), w32::INVALID_HANDLE_VALUE);
  EXPECT_EQ(w32::GetLastError(), w32::ERROR_TIMEOUT);
  EXPECT_EQ(LockedInAChild(path), 1u);

  // A waiter takes the lock once the holder lets it go.
  std::thread waiter([&] {
    const w32::HANDLE next = w32::LockFileByNameA(path.c_str(), w32::INFINITE);
    EXPECT_NE(next, w32::INVALID_HANDLE_VALUE);
    w32::CloseHandle(next);
  });
  EXPECT_EQ(w32::CloseHandle(held), w32::TRUE);
  waiter.join();
  EXPECT_EQ(LockedInAChild(path), 0u);
  EXPECT_EQ(w32::LockFileByNameA(nullptr, 0), w32::INVALID_HANDLE_VALUE);
  EXPECT_EQ(w32::GetLastError(), w32::ERROR_INVALID_PARAMETER);
}

}  // namespace
