// Moving a file into place in one step.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_env.h"
#include "w32.h"
#include "w32_files.h"

namespace {

namespace fs = std::filesystem;

std::string PathOf(const char* name) {
  return testenv::Dir() + "/" + name;
}

constexpr w32::DWORD kReplace = w32::MOVEFILE_REPLACE_EXISTING | w32::MOVEFILE_WRITE_THROUGH;

TEST(MoveFileExA, ReplacesTheTargetWithTheWholeNewFile) {
  const std::string from = PathOf("new"), to = PathOf("target");
  testenv::WriteFile(from, "new content");
  testenv::WriteFile(to, "old content");
  ASSERT_EQ(w32::MoveFileExA(from.c_str(), to.c_str(), kReplace), w32::TRUE);
  EXPECT_EQ(testenv::ReadFile(to), "new content");
  EXPECT_FALSE(fs::exists(from));

  testenv::WriteFile(from, "again");
  ASSERT_EQ(w32::MoveFileExA(from.c_str(), PathOf("fresh").c_str(), w32::MOVEFILE_WRITE_THROUGH),
            w32::TRUE);
  EXPECT_EQ(testenv::ReadFile(PathOf("fresh")), "again");
}

// Every failure leaves both names as they were.
TEST(MoveFileExA, FailuresAreReportedAndChangeNothing) {
  const std::string from = PathOf("new"), to = PathOf("target");
  testenv::WriteFile(from, "new");
  testenv::WriteFile(to, "old");
  fs::create_directory(PathOf("dir"));
  testenv::WriteFile(PathOf("dir") + "/inside", "x");
  // Read-only for everyone, also for a user the system would let write it.
  const std::string readOnly = PathOf("read-only");
  testenv::WriteFile(readOnly, "kept");
  fs::permissions(readOnly, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  struct Case {
    std::string from, to;
    w32::DWORD flags, error;
  };
  const Case cases[] = {
      {from, to, w32::MOVEFILE_WRITE_THROUGH, w32::ERROR_ALREADY_EXISTS},
      {from, to, 0, w32::ERROR_ALREADY_EXISTS},
      {PathOf("missing"), to, kReplace, w32::ERROR_FILE_NOT_FOUND},
      {from, PathOf("dir"), kReplace, w32::ERROR_ACCESS_DENIED},
      {from, readOnly, kReplace, w32::ERROR_ACCESS_DENIED},
      {from, PathOf("no/such/dir"), kReplace, w32::ERROR_FILE_NOT_FOUND},
      {from, "", kReplace, w32::ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.to);
    w32::SetLastError(0);
    EXPECT_EQ(w32::MoveFileExA(c.from.c_str(), c.to.c_str(), c.flags), w32::FALSE) << c.to;
    EXPECT_EQ(w32::GetLastError(), c.error) << c.from << " -> " << c.to;
    EXPECT_EQ(testenv::ReadFile(from), "new");
    EXPECT_EQ(testenv::ReadFile(to), "old");
    EXPECT_EQ(testenv::ReadFile(PathOf("dir") + "/inside"), "x");
    EXPECT_EQ(testenv::ReadFile(readOnly), "kept");
  }
  EXPECT_EQ(w32::MoveFileExA(nullptr, to.c_str(), kReplace), w32::FALSE);
  EXPECT_EQ(w32::GetLastError(), w32::ERROR_INVALID_PARAMETER);
}

}  // namespace
