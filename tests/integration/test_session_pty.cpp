// Serial sessions through the library against a pseudo-terminal: opening and
// closing, a query, and a port held by another process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "pty_responder.h"
#include "test_env.h"
#include "visa.h"

namespace {

constexpr int kPort = 4;
constexpr const char* kResource = "ASRL4::INSTR";

// A one-byte message over a pipe, waited for at most `timeoutMs`.
bool SendByte(int fd, char byte) {
  return write(fd, &byte, 1) == 1;
}

bool ReceiveByte(int fd, char* byte, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, timeoutMs) == 1 && read(fd, byte, 1) == 1;
}

class PtySession : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.Ok());
    pty_.MapAsComPort(testenv::RegistryPath(), kPort);
  }
  void TearDown() override {
    if (rm_ != VI_NULL) viClose(rm_);
  }

  ViStatus OpenPort(ViSession* vi) {
    if (rm_ == VI_NULL && viOpenDefaultRM(&rm_) < VI_SUCCESS) return VI_ERROR_SYSTEM_ERROR;
    return viOpen(rm_, kResource, VI_NULL, 0, vi);
  }

  PtyPort pty_;
  ViSession rm_ = VI_NULL;
};

TEST_F(PtySession, OpensAndClosesThePortAndRefusesTheClosedSession) {
  ViSession vi = VI_NULL;
  ASSERT_EQ(OpenPort(&vi), VI_SUCCESS);
  EXPECT_EQ(viClose(vi), VI_SUCCESS);
  EXPECT_EQ(viClose(vi), VI_ERROR_INV_OBJECT);
  ViUInt32 count = 0;
  EXPECT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("x"), 1, &count), VI_ERROR_INV_OBJECT);
  ViSession again = VI_NULL;
  ASSERT_EQ(OpenPort(&again), VI_SUCCESS) << "the close gave the device back";
  EXPECT_EQ(viClose(again), VI_SUCCESS);
}

// By default the termination character is the END of a read (END_IN), so
// the read stops after the line feed with plain success.
TEST_F(PtySession, AQueryEndsAtTheTerminationCharacter) {
  const std::string reply = "TESSEL,PTY-INSTRUMENT,0001,1.0\n";
  pty_.StartResponder(reply);
  ViSession vi = VI_NULL;
  ASSERT_EQ(OpenPort(&vi), VI_SUCCESS);
  ViUInt32 count = 0;
  ASSERT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("*IDN?\n"), 6, &count), VI_SUCCESS);
  EXPECT_EQ(count, 6u);
  char buffer[256] = {};
  EXPECT_EQ(viRead(vi, reinterpret_cast<ViBuf>(buffer), sizeof buffer, &count), VI_SUCCESS);
  EXPECT_EQ(std::string(buffer, count), reply);
  EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

// The far end of a pty may read long after the port has closed: what was
// written before the close is all there for it, however soon the close came.
TEST_F(PtySession, EveryByteWrittenBeforeACloseReachesAFarEndThatReadsOnlyAfterIt) {
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    const std::string line = "round " + std::to_string(round) + "\n";
    ViSession vi = VI_NULL;
    ASSERT_EQ(OpenPort(&vi), VI_SUCCESS);
    ViUInt32 count = 0;
    ASSERT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>(line.data()),
                      static_cast<ViUInt32>(line.size()), &count),
              VI_SUCCESS);
    ASSERT_EQ(viClose(vi), VI_SUCCESS);
    ASSERT_EQ(pty_.ReadMaster(line.size(), 2000), line);
  }
}

// A process that holds the port, forked before this one used the library,
// so that it is a process of its own and not a copy of this one's state.
class PortHolder {
 public:
  PortHolder() {
    if (pipe(toChild_) != 0 || pipe(fromChild_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) RunChild();
  }
  ~PortHolder() { Kill(); }

  // The child opens the port and reports the status's sign: '+' or '-'.
  char Open() {
    char answer = 0;
    if (!SendByte(toChild_[1], 'o') || !ReceiveByte(fromChild_[0], &answer, 10000)) return 0;
    return answer;
  }
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  [[noreturn]] void RunChild() {
    ViSession rm = VI_NULL;
    ViSession vi = VI_NULL;
    char command = 0;
    while (ReceiveByte(toChild_[0], &command, 30000)) {
      const bool opened = viOpenDefaultRM(&rm) >= VI_SUCCESS &&
                          viOpen(rm, kResource, VI_NULL, 0, &vi) >= VI_SUCCESS;
      SendByte(fromChild_[1], opened ? '+' : '-');
    }
    _exit(0);
  }

  int toChild_[2] = {-1, -1};
  int fromChild_[2] = {-1, -1};
  pid_t pid_ = -1;
};

TEST_F(PtySession, ASecondProcessIsRefusedWhileThisOneHoldsThePort) {
  PortHolder other;
  ViSession vi = VI_NULL;
  ASSERT_EQ(OpenPort(&vi), VI_SUCCESS);
  EXPECT_EQ(other.Open(), '-');
  ViUInt32 count = 0;
  EXPECT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("ok\n"), 3, &count), VI_SUCCESS)
      << "the refused process changed nothing here";
  EXPECT_EQ(pty_.ReadMaster(3, 2000), "ok\n");
  EXPECT_EQ(viClose(vi), VI_SUCCESS);
  EXPECT_EQ(other.Open(), '+') << "the port was given back";
}

TEST_F(PtySession, APortIsBusyWhileItsOwnerRunsAndTakenOverOnceItIsKilled) {
  PortHolder owner;
  ASSERT_EQ(owner.Open(), '+');
  ViSession vi = VI_NULL;
  EXPECT_EQ(OpenPort(&vi), VI_ERROR_RSRC_BUSY);
  owner.Kill();
  ASSERT_EQ(OpenPort(&vi), VI_SUCCESS);
  EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

}  // namespace

namespace {

// A runtime directory the library must not use (here a plain file) fails the
// resource manager's open with a status that points at the system, instead
// of opening one whose every viOpen then says the resource is not there.
TEST(RuntimeDirectory, ARefusedRuntimeDirectoryFailsTheResourceManager) {
  const std::string file = testenv::Dir() + "/not-a-directory";
  testenv::WriteFile(file, "");
  setenv("TESSEL_RUNTIME_DIR", file.c_str(), 1);
  ViSession rm = VI_NULL;
  EXPECT_EQ(viOpenDefaultRM(&rm), VI_ERROR_SYSTEM_ERROR);
}

}  // namespace
