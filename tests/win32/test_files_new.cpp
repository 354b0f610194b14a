// New files written whole under names no file has, and locks named by files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "test_env.h"
#include "w32.h"
#include "w32_files.h"

namespace {

namespace fs = std::filesystem;

std::string PathOf(const char* name) {
  return testenv::Dir() + "/" + name;
}

struct stat Facts(const std::string& path) {
  struct stat facts {};
  EXPECT_EQ(stat(path.c_str(), &facts), 0) << path;
  return facts;
}

mode_t ProcessUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

TEST(WriteNewFileA, WritesOnlyUnderANameNoFileHas) {
  const std::string fresh = PathOf("fresh");
  ASSERT_EQ(w32::WriteNewFileA(fresh.c_str(), "content", 7, nullptr), w32::TRUE);
  EXPECT_EQ(testenv::ReadFile(fresh), "content");
  EXPECT_EQ(Facts(fresh).st_mode & 07777, 0666 & ~ProcessUmask());

  const std::string file = PathOf("file"), victim = PathOf("victim");
  testenv::WriteFile(file, "kept");
  fs::create_directory(PathOf("dir"));
  fs::create_symlink(victim, PathOf("dangling"));
  fs::create_symlink(file, PathOf("link"));
  for (const char* taken : {"file", "dir", "dangling", "link"}) {
    SCOPED_TRACE(taken);
    w32::SetLastError(0);
    EXPECT_EQ(w32::WriteNewFileA(PathOf(taken).c_str(), "new", 3, file.c_str()), w32::FALSE);
    EXPECT_EQ(w32::GetLastError(), w32::ERROR_FILE_EXISTS);
  }
  EXPECT_EQ(testenv::ReadFile(file), "kept");
  EXPECT_FALSE(fs::exists(fs::symlink_status(victim)));

  EXPECT_EQ(w32::WriteNewFileA(PathOf("no/such/dir").c_str(), "x", 1, nullptr), w32::FALSE);
  EXPECT_EQ(w32::GetLastError(), w32::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(w32::WriteNewFileA("", "x", 1, nullptr), w32::FALSE);
  EXPECT_EQ(w32::GetLastError(), w32::ERROR_INVALID_PARAMETER);
}

// Run by a user who is not root: a file of someone else's cannot be given
// to them and is refused; a file of the user's own in a group the user is
// not a member of loses the group, and the group the new file has instead
// gets no more than everyone had.
TEST(WriteNewFileA, NeverOpensAFileToMoreUsersThanItsTemplate) {
  // A directory that the child, as another user, may reach and write.
  ASSERT_EQ(chmod(testenv::Dir().c_str(), 0711), 0);
  const std::string dir = PathOf("shared");
  fs::create_directory(dir);
  ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
  constexpr uid_t kNobody = 65534;
  constexpr gid_t kNogroup = 65534;
  struct Case {
    std::string templateFile;
    mode_t templateMode;
    bool written;
    mode_t mode;  // of the new file, when written
  };
  // Root makes a template of its own and files of nobody's in root's group
  // for the child that is nobody; any other user only finds root's files.
  std::vector<Case> cases = {{"/etc/passwd", 0, false, 0}};
  if (geteuid() == 0) {
    cases = {{dir + "/roots", 0644, false, 0},
             {dir + "/nobodys-0664", 0664, true, 0644},
             {dir + "/nobodys-0660", 0660, true, 0600},
             {dir + "/nobodys-0674", 0674, true, 0644}};
    for (const Case& c : cases) {
      testenv::WriteFile(c.templateFile, "old");
      ASSERT_EQ(chmod(c.templateFile.c_str(), c.templateMode), 0);
      if (c.written) {
        ASSERT_EQ(chown(c.templateFile.c_str(), kNobody, 0), 0);
      }
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.templateFile);
    const std::string copy = c.templateFile + ".new";
    const testenv::ChildOutput child = testenv::RunCapturingStderr([&] {
      if (!testenv::BecomeAnUnprivilegedUser()) return 10;
      const w32::BOOL written = w32::WriteNewFileA(copy.c_str(), "new", 3, c.templateFile.c_str());
      if (!written) return w32::GetLastError() == w32::ERROR_ACCESS_DENIED ? 1 : 11;
      return 0;
    });
    EXPECT_EQ(child.exitCode, c.written ? 0 : 1);
    EXPECT_EQ(fs::exists(copy), c.written);
    if (!c.written) continue;
    const struct stat facts = Facts(copy);
    EXPECT_EQ(facts.st_mode & 07777, c.mode);
    EXPECT_EQ(facts.st_uid, kNobody);
    EXPECT_EQ(facts.st_gid, kNogroup);
  }
}

TEST(LockFileByNameA, OneHolderAtATimeInThisProcessAndOthers) {
  const std::string path = PathOf("edit.lock");
  const w32::HANDLE held = w32::LockFileByNameA(path.c_str(), 0);
  ASSERT_NE(held, w32::INVALID_HANDLE_VALUE);
  EXPECT_EQ(w32::LockFileByNameA(path.c_str(), 20), w32::INVALID_HANDLE_VALUE);
  EXPECT_EQ(w32::GetLastError(), w32::ERROR_TIMEOUT);
  const auto lockedInAChild = [&] {
    return testenv::WaitExit(testenv::StartChild([&] {
      return w32::LockFileByNameA(path.c_str(), 0) != w32::INVALID_HANDLE_VALUE ? 0 : 1;
    }));
  };
  EXPECT_EQ(lockedInAChild(), 1);

  // A waiter takes the lock once the holder lets it go.
  std::thread waiter([&] {
    const w32::HANDLE next = w32::LockFileByNameA(path.c_str(), w32::INFINITE);
    EXPECT_NE(next, w32::INVALID_HANDLE_VALUE);
    w32::CloseHandle(next);
  });
  EXPECT_EQ(w32::CloseHandle(held), w32::TRUE);
  waiter.join();
  EXPECT_EQ(lockedInAChild(), 0);
}

TEST(LockFileByNameA, AHolderThatDiesHoldsNothing) {
  const std::string path = PathOf("edit.lock");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = testenv::StartChild([&] {
    const bool locked = w32::LockFileByNameA(path.c_str(), 0) != w32::INVALID_HANDLE_VALUE;
    const char answer = locked ? 'y' : 'n';
    if (write(ready[1], &answer, 1) != 1) return 1;
    pause();
    return 0;
  });
  testenv::ChildGuard guard(holder);
  char answer = 0;
  ASSERT_EQ(read(ready[0], &answer, 1), 1);
  ASSERT_EQ(answer, 'y');
  EXPECT_EQ(w32::LockFileByNameA(path.c_str(), 0), w32::INVALID_HANDLE_VALUE);
  guard.Kill();
  const w32::HANDLE taken = w32::LockFileByNameA(path.c_str(), 0);
  EXPECT_NE(taken, w32::INVALID_HANDLE_VALUE);
  w32::CloseHandle(taken);
  close(ready[0]);
  close(ready[1]);
}

// A link in the lock file's place is not followed, so that no file is made
// or locked wherever it points.
TEST(LockFileByNameA, ALinkInThePlaceOfTheLockFileIsRefused) {
  const std::string victim = PathOf("victim");
  fs::create_symlink(victim, PathOf("edit.lock"));
  EXPECT_EQ(w32::LockFileByNameA(PathOf("edit.lock").c_str(), 0), w32::INVALID_HANDLE_VALUE);
  EXPECT_EQ(w32::GetLastError(), w32::ERROR_ACCESS_DENIED);
  EXPECT_FALSE(fs::exists(fs::symlink_status(victim)));
  EXPECT_EQ(w32::LockFileByNameA(nullptr, 0), w32::INVALID_HANDLE_VALUE);
  EXPECT_EQ(w32::GetLastError(), w32::ERROR_INVALID_PARAMETER);
}

}  // namespace
