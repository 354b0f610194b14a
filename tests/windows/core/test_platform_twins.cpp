// The core's Windows platform pieces: shared blocks in named mappings, the
// marker that tells a port table's users from processes with a reused id,
// locks of object files with LockFileEx and the semaphores over them, and
// the configuration file's place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <sys/file.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "child_program.h"
#include "runtime_dir.h"
#include "services.h"
#include "test_env.h"

namespace {

constexpr const char* kBlock = "Tamrik Serial Tessel Shared Data";
constexpr ViUInt32 kSize = 1000;

unsigned char* OpenBlock(ViUInt32* created, const char* name = kBlock, ViUInt32 size = kSize) {
  void* block = nullptr;
  EXPECT_EQ(core::SharedMemOpen(name, size, &block, created), VI_SUCCESS);
  return static_cast<unsigned char*>(block);
}

// A child that finds the block its parent filled, and marks it.
const bool kChildSeesTheBlock = testenv::RegisterChildProgram("sees the block", [] {
  ViUInt32 created = 2;
  unsigned char* block = OpenBlock(&created);
  if (!block) return 1;
  if (created != 0) return 2;
  if (block[0] != 0xA5 || block[kSize - 1] != 0xA5) return 3;
  block[1] = 0x5A;
  return 0;
});

TEST(WindowsSharedMemory, NewBlockIsZeroAndSharedWithOtherProcesses) {
  ViUInt32 created = 2;
  unsigned char* block = OpenBlock(&created);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(created, 1u);
  for (ViUInt32 i = 0; i < kSize; ++i) ASSERT_EQ(block[i], 0) << i;
  std::memset(block, 0xA5, kSize);
  EXPECT_EQ(testenv::WaitChildProgram(testenv::StartChildProgram("sees the block")), 0u);
  EXPECT_EQ(block[1], 0x5A);
  EXPECT_EQ(OpenBlock(&created), block);
  EXPECT_EQ(created, 0u);
}

// Blocks of different names, or of other runtime directories, are apart.
TEST(WindowsSharedMemory, NamesAndRuntimeDirectoriesKeepBlocksApart) {
  ViUInt32 created = 2;
  unsigned char* first = OpenBlock(&created, "one\\with/odd:names");
  first[0] = 1;
  unsigned char* second = OpenBlock(&created, "one/with\\odd:names");
  EXPECT_EQ(created, 1u);
  EXPECT_EQ(second[0], 0);
  setenv("TESSEL_RUNTIME_DIR", (testenv::Dir() + "\\other").c_str(), 1);
  unsigned char* elsewhere = OpenBlock(&created, "one\\with/odd:names");
  EXPECT_EQ(created, 1u);
  EXPECT_EQ(elsewhere[0], 0);
}

TEST(WindowsSharedMemory, ALargerOpenOfAnOpenBlockFails) {
  ViUInt32 created = 2;
  ASSERT_NE(OpenBlock(&created), nullptr);
  void* block = nullptr;
  EXPECT_EQ(core::SharedMemOpen(kBlock, 2 * kSize, &block, &created), VI_ERROR_SYSTEM_ERROR);
}

const bool kChildUsesTheTable = testenv::RegisterChildProgram("uses the table", [] {
  ViUInt32 created = 2;
  if (!OpenBlock(&created)) return 1;
  Sleep(INFINITE);  // until the parent ends it
  return 0;
});

bool IsAlive(DWORD processId) {
  ViUInt16 alive = 2;
  EXPECT_EQ(core::ProcessIsAlive(processId, &alive), VI_SUCCESS);
  return alive == 1;
}

// Alive for the port table: running and having opened the shared blocks of
// this runtime directory.  A running process that never did (as one that
// got a dead owner's id) is not, nor is one that ended.
TEST(WindowsProcess, OnlyRunningUsersOfTheTableAreAlive) {
  ViUInt32 created = 2;
  OpenBlock(&created);
  EXPECT_TRUE(IsAlive(GetCurrentProcessId()));
  EXPECT_FALSE(IsAlive(0));

  PROCESS_INFORMATION stranger = testenv::StartChildProgram("uses the table", true);
  EXPECT_FALSE(IsAlive(stranger.dwProcessId));
  TerminateProcess(stranger.hProcess, 0);
  testenv::WaitChildProgram(stranger);

  PROCESS_INFORMATION user = testenv::StartChildProgram("uses the table");
  const ULONGLONG deadline = GetTickCount64() + 20000;
  while (!IsAlive(user.dwProcessId) && GetTickCount64() < deadline) Sleep(1);
  EXPECT_TRUE(IsAlive(user.dwProcessId));
  const DWORD id = user.dwProcessId;
  TerminateProcess(user.hProcess, 0);
  testenv::WaitChildProgram(user);
  EXPECT_FALSE(IsAlive(id));
}

// Object file locks behave as flock's: per open file, shared or exclusive,
// changed by taking the other kind, given back when the file is closed.
TEST(WindowsObjectFiles, LocksAreFlocksOfTheOpenFile) {
  std::string path;
  ASSERT_EQ(core::RuntimeObjectPath("lock", ".lock", &path), VI_SUCCESS);
  const int first = core::OpenObjectFile(path, O_RDWR | O_CREAT);
  const int second = core::OpenObjectFile(path, O_RDWR | O_CREAT);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  EXPECT_EQ(core::LockObjectFile(first, LOCK_EX | LOCK_NB), 0);
  EXPECT_NE(core::LockObjectFile(second, LOCK_SH | LOCK_NB), 0);
  EXPECT_EQ(errno, EWOULDBLOCK);
  EXPECT_EQ(core::LockObjectFile(first, LOCK_SH), 0);  // down to shared
  EXPECT_EQ(core::LockObjectFile(second, LOCK_SH | LOCK_NB), 0);
  EXPECT_NE(core::LockObjectFile(first, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(core::LockObjectFile(second, LOCK_UN), 0);
  EXPECT_EQ(core::LockObjectFile(first, LOCK_EX | LOCK_NB), 0);  // up to exclusive
  // A lock covers no byte of the data: a key stays readable and writable.
  EXPECT_EQ(_write(second, "key", 3), 3);
  _close(first);
  EXPECT_EQ(core::LockObjectFile(second, LOCK_EX | LOCK_NB), 0);
  _close(second);
}

constexpr const char* kSemaphore = "Tamrik Serial Zeph Tessel Semaphore";

VcoreSem Semaphore() {
  VcoreSem sem = nullptr;
  EXPECT_EQ(core::SemCreate(kSemaphore, 1, 1, &sem), VI_SUCCESS);
  return sem;
}

const bool kChildFindsItHeld = testenv::RegisterChildProgram("finds it held", [] {
  ViUInt16 held = 0;
  return core::SemWait(Semaphore(), 100, &held) == VI_ERROR_TMO && !held ? 0 : 1;
});

const bool kChildHoldsIt = testenv::RegisterChildProgram("holds it", [] {
  ViUInt16 held = 0;
  // The parent looks at the semaphore meanwhile, taking it for a moment each
  // time: the child waits for it rather than trying once.
  if (core::SemWait(Semaphore(), 20000, &held) != VI_SUCCESS) return 1;
  Sleep(INFINITE);  // until the parent ends it
  return 0;
});

// One holder across processes; a holder that dies holds nothing.
TEST(WindowsSemaphore, ExcludesOtherProcessesUntilReleasedOrTheHolderDies) {
  ViUInt16 held = 0;
  const VcoreSem sem = Semaphore();
  ASSERT_EQ(core::SemWait(sem, 0, &held), VI_SUCCESS);
  EXPECT_EQ(testenv::WaitChildProgram(testenv::StartChildProgram("finds it held")), 0u);
  ASSERT_EQ(core::SemRelease(sem, &held), VI_SUCCESS);

  PROCESS_INFORMATION holder = testenv::StartChildProgram("holds it");
  const ULONGLONG deadline = GetTickCount64() + 20000;
  while (core::SemWait(sem, 0, &held) == VI_SUCCESS && GetTickCount64() < deadline &&
         WaitForSingleObject(holder.hProcess, 0) == WAIT_TIMEOUT) {
    core::SemRelease(sem, &held);
    Sleep(1);
  }
  EXPECT_EQ(core::SemWait(sem, 0, &held), VI_ERROR_TMO);
  TerminateProcess(holder.hProcess, 0);
  testenv::WaitChildProgram(holder);
  EXPECT_EQ(core::SemWait(sem, 5000, &held), VI_SUCCESS);
  EXPECT_EQ(core::SemRelease(sem, &held), VI_SUCCESS);
}

TEST(WindowsConfiguration, TheFileIsInTheUsersRoamingApplicationData) {
  char path[256];
  setenv("TESSEL_CONF", "", 1);
  setenv("APPDATA", "C:\\Users\\someone\\AppData\\Roaming", 1);
  ASSERT_EQ(core::CfgGetFilePath(path), VI_SUCCESS);
  EXPECT_STREQ(path, "C:\\Users\\someone\\AppData\\Roaming\\Tessel\\visa.ini");
  setenv("TESSEL_CONF", "D:\\lab\\visa.ini", 1);
  ASSERT_EQ(core::CfgGetFilePath(path), VI_SUCCESS);
  EXPECT_STREQ(path, "D:\\lab\\visa.ini");
}

}  // namespace
