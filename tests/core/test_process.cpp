// Process identity, whether a recorded port owner is still alive, and time.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>

#include "child_process.h"
#include "services.h"
#include "test_env.h"
#include "waiting.h"

namespace {

const char kName[] = "Tamrik Serial Tessel Shared Data";

using Clock = std::chrono::steady_clock;
using testenv::ChildGuard;

unsigned char* OpenBlock() {
  void* block = nullptr;
  return core::SharedMemOpen(kName, 64, &block, nullptr) == VI_SUCCESS
             ? static_cast<unsigned char*>(block)
             : nullptr;
}

ViUInt16 Alive(ViUInt32 processId) {
  ViUInt16 alive = 7;
  EXPECT_EQ(core::ProcessIsAlive(processId, &alive), VI_SUCCESS);
  return alive;
}

// A child that maps the block of its own accord (not inherited from the
// test), marks it and waits to be killed.
pid_t StartMappingChild() {
  return testenv::StartChild([] {
    unsigned char* block = OpenBlock();
    if (!block) return 1;
    block[0] = 1;
    for (;;) pause();
  });
}

// A process that has never mapped anything of the runtime directory.
pid_t StartUnrelatedProcess() {
  return testenv::StartChild([] {
    execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    return 127;
  });
}

bool HasExecuted(pid_t pid, const std::string& command) {
  return testenv::ReadFile("/proc/" + std::to_string(pid) + "/comm") == command + "\n";
}

// Dead but not yet reaped.
bool IsZombie(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

TEST(Process, IdentityIsThePid) {
  EXPECT_EQ(core::GetProcessId(), ViUInt32(getpid()));
  EXPECT_EQ(core::SameProcess(5, 5), 1);
  EXPECT_EQ(core::SameProcess(5, 6), 0);
}

TEST(ProcessIsAlive, OnlyLiveProcessesThatMapTheRuntimeDirectory) {
  EXPECT_EQ(Alive(core::GetProcessId()), 0) << "nothing mapped yet";
  const pid_t child = StartMappingChild();
  ChildGuard childGuard(child);
  const pid_t unrelated = StartUnrelatedProcess();
  ChildGuard unrelatedGuard(unrelated);
  unsigned char* block = OpenBlock();
  ASSERT_NE(block, nullptr);
  ASSERT_TRUE(testenv::WaitUntil([&] { return block[0] == 1; }));
  ASSERT_TRUE(testenv::WaitUntil([&] { return HasExecuted(unrelated, "sleep"); }));

  EXPECT_EQ(Alive(core::GetProcessId()), 1);
  EXPECT_EQ(Alive(child), 1);
  EXPECT_EQ(Alive(unrelated), 0);
  EXPECT_EQ(Alive(1), 0);
  EXPECT_EQ(Alive(0), 0);

  kill(child, SIGKILL);
  ASSERT_TRUE(testenv::WaitUntil([&] { return IsZombie(child); }));
  EXPECT_EQ(Alive(child), 0) << "zombie";
  childGuard.Kill();
  EXPECT_EQ(Alive(child), 0) << "reaped";
}

TEST(ProcessIsAlive, RejectsMissingResult) {
  EXPECT_LT(core::ProcessIsAlive(core::GetProcessId(), nullptr), VI_SUCCESS);
}

void IgnoreSignal(int) {}

// Sleep finishes its time even when signals keep interrupting it.  The
// handler stays installed: a signal on its way when the timer stops (a
// sanitizer delivers them late) would otherwise meet the default action,
// which ends the process.
TEST(Time, SleepLastsItsTimeThroughSignals) {
  struct sigaction action {};
  action.sa_handler = IgnoreSignal;  // no SA_RESTART: nanosleep sees EINTR
  ASSERT_EQ(sigaction(SIGALRM, &action, nullptr), 0);
  itimerval every2ms{{0, 2000}, {0, 2000}};
  ASSERT_EQ(setitimer(ITIMER_REAL, &every2ms, nullptr), 0);

  const auto start = Clock::now();
  core::Sleep(40);
  const auto slept = Clock::now() - start;

  itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  EXPECT_GE(slept, std::chrono::milliseconds(40));
}

ViUInt32 MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return ViUInt32(static_cast<unsigned long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
}

TEST(Time, TickIsMonotonicMilliseconds) {
  const ViUInt32 before = MonotonicMs();
  const ViUInt32 tick = core::GetTickMs();
  const ViUInt32 after = MonotonicMs();
  // Unsigned differences, so the test holds across a wrap.
  EXPECT_LE(ViUInt32(tick - before), ViUInt32(after - before));
}

}  // namespace
