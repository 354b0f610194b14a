// Shared blocks and the runtime directory that holds them: zero when new,
// shared between processes, reset after a reboot, and kept where no other
// user and no odd name can reach.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "plugins.h"
#include "runtime_dir.h"
#include "services.h"
#include "test_env.h"

namespace {

namespace fs = std::filesystem;
using testenv::StartChild;
using testenv::WaitExit;

const char kName[] = "Tamrik Serial Tessel Shared Data";
constexpr ViUInt32 kSize = 1000;

// The defaults make an unfinished open visible: an error status, a null block, and a created value
// of 2, which is neither of the real answers 0 and 1.
struct Opened {
  ViStatus status = VI_ERROR_SYSTEM_ERROR;
  unsigned char* block = nullptr;
  ViUInt32 created = 2;
};

Opened Open(const char* name = kName, ViUInt32 size = kSize) {
  Opened opened;
  void* block = nullptr;
  opened.status = core::SharedMemOpen(name, size, &block, &opened.created);
  opened.block = static_cast<unsigned char*>(block);
  return opened;
}

bool AllZero(const unsigned char* block, size_t size) {
  return std::all_of(block, block + size, [](unsigned char b) { return b == 0; });
}

// A child that opens the block, finds it new and all zero, and fills it.
int FillAsNewBlock() {
  // Runs inside a child, so it reports by return value; the parent receives that as the exit code
  // and asserts on it.
  const Opened opened = Open();
  if (opened.status != VI_SUCCESS || opened.created != 1 || !AllZero(opened.block, kSize)) return 1;
  std::memset(opened.block, 0xA5, kSize);
  return 0;
}

TEST(SharedMemory, NewBlockIsZeroAndSharedWithOtherProcesses) {
  // The creating child has exited before the parent opens, so the 0xA5 bytes must outlive the
  // process that wrote them.
  ASSERT_EQ(WaitExit(StartChild(FillAsNewBlock)), 0);

  const Opened first = Open();
  ASSERT_EQ(first.status, VI_SUCCESS);
  EXPECT_EQ(first.created, 0u);
  EXPECT_TRUE(
      std::all_of(first.block, first.block + kSize, [](unsigned char b) { return b == 0xA5; }));

  const Opened again = Open();
  ASSERT_EQ(again.status, VI_SUCCESS);
  EXPECT_EQ(again.created, 0u);
  first.block[7] = 0x11;
  EXPECT_EQ(again.block[7], 0x11);

  // The child writes through the mapping it inherited, without opening the name. A private mapping
  // would give it its own copy of the page, and the parent would never see 0x22.
  const pid_t writer = StartChild([&] {
    first.block[kSize - 1] = 0x22;
    return 0;
  });
  ASSERT_EQ(WaitExit(writer), 0);
  EXPECT_EQ(again.block[kSize - 1], 0x22);
}

TEST(SharedMemory, ProcessesOpeningAtOnceAgreeWhichCreated) {
  // A starting gate: nothing is ever written to the pipe, so each read returns 0 only when every
  // copy of the write end is closed, in the parent and in all eight children.
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < 8; ++i) {
    children.push_back(StartChild([&] {
      char go;
      // A child that kept its own copy of the write end would hold back end-of-file and wait for
      // ever.
      close(gate[1]);
      if (read(gate[0], &go, 1) != 0) return 2;
      const Opened opened = Open();
      // Exit code 1 means this child created the block and 0 that it found it; 2 covers any
      // failure. The codes can therefore be added up to count creators.
      return opened.status == VI_SUCCESS ? int(opened.created) : 2;
    }));
  }
  close(gate[0]);
  close(gate[1]);  // every child starts now
  int creators = 0;
  for (pid_t child : children) {
    const int result = WaitExit(child);
    ASSERT_TRUE(result == 0 || result == 1) << result;
    creators += result;
  }
  EXPECT_EQ(creators, 1);
}

TEST(SharedMemory, BlockFromAnEarlierBootIsNewAgain) {
  ASSERT_EQ(WaitExit(StartChild(FillAsNewBlock)), 0);
  const std::string bootFile =
      testenv::RuntimeDir() + "/Tamrik%20Serial%20Tessel%20Shared%20Data.shm.boot";
  // Proves the record exists under this escaped name. Otherwise the write below would merely
  // create a stray file and the block would still count as current.
  ASSERT_FALSE(testenv::ReadFile(bootFile).empty());
  testenv::WriteFile(bootFile, "00000000-0000-0000-0000-000000000000\n");

  const Opened opened = Open();
  ASSERT_EQ(opened.status, VI_SUCCESS);
  EXPECT_EQ(opened.created, 1u);
  // The child left 0xA5 in every byte, so zeros here show that the old contents were cleared, not
  // just reported as new.
  EXPECT_TRUE(AllZero(opened.block, kSize));
}

TEST(SharedMemory, LargerOpenGrowsTheBlockZeroFilled) {
  const Opened small = Open(kName, 16);
  ASSERT_EQ(small.status, VI_SUCCESS);
  std::memset(small.block, 0x5A, 16);

  // 12293 bytes: with 4096-byte pages this runs five bytes into a fourth page, so the block has to
  // grow well past the page that held the first 16 bytes.
  const ViUInt32 large = 3 * 4096 + 5;
  const Opened grown = Open(kName, large);
  ASSERT_EQ(grown.status, VI_SUCCESS);
  // Growing is not creating: the block already existed, so its first 16 bytes keep 0x5A and only
  // the added bytes start as zero.
  EXPECT_EQ(grown.created, 0u);
  EXPECT_EQ(grown.block[15], 0x5A);
  EXPECT_TRUE(AllZero(grown.block + 16, large - 16));
  grown.block[large - 1] = 1;  // inside the file: no SIGBUS
  // Stricter than the write above, which would also succeed if the file ended earlier within the
  // same last page.
  EXPECT_GE(fs::file_size(testenv::RuntimeDir() + "/Tamrik%20Serial%20Tessel%20Shared%20Data.shm"),
            large);
}

TEST(SharedMemory, RejectsMissingArguments) {
  void* block = nullptr;
  EXPECT_LT(core::SharedMemOpen(kName, kSize, nullptr, nullptr), VI_SUCCESS);
  EXPECT_LT(core::SharedMemOpen(nullptr, kSize, &block, nullptr), VI_SUCCESS);
  EXPECT_LT(core::SharedMemOpen(kName, 0, &block, nullptr), VI_SUCCESS);
  // The same call with nothing missing succeeds, so the refusals above come from the absent
  // argument. It also shows that the created result is optional.
  EXPECT_EQ(core::SharedMemOpen(kName, kSize, &block, nullptr), VI_SUCCESS);
}

// Every object file lands directly in the runtime directory, and names that
// differ only in characters a file name cannot hold stay different objects.
TEST(RuntimeDir, OddNamesStayInsideAndApart) {
  // "a/b" and "a%2Fb" would collide if the slash were escaped as %2F but the percent sign were
  // left alone.
  const char* names[] = {"../../outside", "a/b", "a b", "a%2Fb", "..", "/etc/passwd", kName};
  for (const char* name : names) {
    const Opened opened = Open(name, 64);
    ASSERT_EQ(opened.status, VI_SUCCESS) << name;
    EXPECT_EQ(opened.created, 1u) << name << " shares another name's block";
    opened.block[0] = 1;
    VcoreSem sem = nullptr;
    EXPECT_EQ(core::SemCreate(name, 0, 1, &sem), VI_SUCCESS) << name;
  }
  // The walk starts at the test's whole directory, so files placed beside the runtime directory or
  // in a subdirectory of it are found too.
  for (const auto& entry : fs::recursive_directory_iterator(testenv::Dir())) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(entry.path().parent_path(), fs::path(testenv::RuntimeDir())) << entry.path();
    }
  }
}

TEST(RuntimeDir, DirectoryOthersCanReachIsRefused) {
  ASSERT_EQ(Open().status, VI_SUCCESS);
  const std::string dir = testenv::RuntimeDir();
  EXPECT_EQ(fs::status(dir).permissions(), fs::perms::owner_all);
  // Each mode keeps the owner's full access and adds something for group or others, down to 0701,
  // which adds a single search bit. The directory was accepted just before, so it must be checked
  // again on later opens.
  for (mode_t mode : {0755, 0750, 0701, 0770, 0707}) {
    ASSERT_EQ(chmod(dir.c_str(), mode), 0);
    void* block = nullptr;
    VcoreSem sem = nullptr;
    EXPECT_LT(core::SharedMemOpen("other", kSize, &block, nullptr), VI_SUCCESS) << std::oct << mode;
    EXPECT_LT(core::SemCreate("other", 0, 1, &sem), VI_SUCCESS) << std::oct << mode;
  }
  ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
  EXPECT_EQ(Open("other").status, VI_SUCCESS);
}

TEST(RuntimeDir, SymbolicLinkInPlaceOfTheDirectoryIsRefused) {
  const std::string target = testenv::Dir() + "/elsewhere";
  ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
  // The target is a private 0700 directory, so only the link itself can cause the refusal. Nothing
  // may open the runtime directory earlier in this test, or symlink would fail because the path
  // exists.
  ASSERT_EQ(symlink(target.c_str(), testenv::RuntimeDir().c_str()), 0);
  EXPECT_LT(Open().status, VI_SUCCESS);
}

// A refused runtime directory fails what needs it (the plug-ins, shared
// blocks, semaphores) with a status of the system, and standard error says
// why, once however often it is used.
TEST(RuntimeDir, ARefusedDirectorySaysWhyOnceAndFailsAsASystemError) {
  const std::string base = testenv::Dir() + "/refused";
  ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
  const std::string open = base + "/open";
  ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
  // mkdir's mode is reduced by the umask, while chmod sets exactly the 0755 that the message must
  // quote.
  ASSERT_EQ(chmod(open.c_str(), 0755), 0);
  const std::string link = base + "/link";
  ASSERT_EQ(symlink(open.c_str(), link.c_str()), 0);
  const std::string file = base + "/file";
  testenv::WriteFile(file, "");
  // Root can give a directory away; anyone else finds one of root's.
  std::string foreign = "/";
  std::string owner = "0";
  if (geteuid() == 0) {
    foreign = base + "/foreign";
    owner = "65534";
    ASSERT_EQ(mkdir(foreign.c_str(), 0700), 0);
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
  }
  struct Case {
    std::string path;
    std::string why;
  };
  // The link leads to the 0755 directory yet must be reported as a link, so the path itself is
  // judged before its target. In the "/run" case the parent is a regular file, which makes
  // creation fail.
  const Case cases[] = {
      {open, "its group or others may use it (mode 0755)"},
      {link, "it is a symbolic link"},
      {file, "it is not a directory"},
      {file + "/run", "cannot create it: Not a directory"},
      {foreign, "it belongs to another user (uid " + owner + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // A child for each case keeps its environment change and any once-only reporting state away
    // from the next case.
    const testenv::ChildOutput child = testenv::RunCapturingStderr([&] {
      setenv("TESSEL_RUNTIME_DIR", c.path.c_str(), 1);
      void* block = nullptr;
      VcoreSem sem = nullptr;
      // Two rounds of three calls make six failures, while the comparison below accepts exactly
      // one line. The return values 1 to 3 tell which call misbehaved.
      for (int i = 0; i < 2; ++i) {
        if (core::LoadPluginsOnce() != VI_ERROR_SYSTEM_ERROR) return 1;
        if (core::SharedMemOpen(kName, kSize, &block, nullptr) != VI_ERROR_SYSTEM_ERROR) return 2;
        if (core::SemCreate(kName, 0, 1, &sem) != VI_ERROR_SYSTEM_ERROR) return 3;
      }
      return 0;
    });
    EXPECT_EQ(child.exitCode, 0) << "the failing step";
    EXPECT_EQ(child.standardError,
              "tessel: runtime directory " + c.path + ": " + c.why + ", refused\n");
  }
}

TEST(RuntimeDir, DefaultIsPerUserUnderXdgRuntimeDir) {
  unsetenv("TESSEL_RUNTIME_DIR");
  const std::string xdg = testenv::Dir() + "/xdg";
  setenv("XDG_RUNTIME_DIR", xdg.c_str(), 1);
  // For effective user 1000 this ends in "/tessel-1000". The xdg directory is not made here, so
  // opening has to create it as well.
  const std::string expected = xdg + "/tessel-" + std::to_string(geteuid());
  EXPECT_EQ(core::RuntimeDirPath(), expected);
  std::string opened;
  ASSERT_EQ(core::OpenRuntimeDir(&opened), VI_SUCCESS);
  EXPECT_EQ(opened, expected);
  EXPECT_EQ(fs::status(expected).permissions(), fs::perms::owner_all);
}

TEST(RuntimeDir, ExplicitDirectoryGetsItsParentsCreated) {
  const std::string dir = testenv::Dir() + "/a/b/run";
  setenv("TESSEL_RUNTIME_DIR", dir.c_str(), 1);
  std::string opened;
  ASSERT_EQ(core::OpenRuntimeDir(&opened), VI_SUCCESS);
  EXPECT_EQ(opened, dir);
  EXPECT_EQ(fs::status(dir).permissions(), fs::perms::owner_all);
}

}  // namespace
