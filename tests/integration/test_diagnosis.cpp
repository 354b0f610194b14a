// The system's own reason for a failure reaches viStatusDesc of the session
// the failing call was made on, and TESSEL_DEBUG traces failing system calls
// and the statuses of public functions.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "child_process.h"
#include "pty_responder.h"
#include "scripted_port_server.h"
#include "test_env.h"
#include "visa.h"

namespace {

constexpr int kPort = 4;
constexpr const char* kResource = "ASRL4::INSTR";

std::string Describe(ViObject vi, ViStatus status) {
  char text[256] = {};
  viStatusDesc(vi, status, text);
  return text;
}

std::string StandardText(ViStatus status) {
  ViSession rm = VI_NULL;
  if (viOpenDefaultRM(&rm) < VI_SUCCESS) return "(no resource manager)";
  const std::string text = Describe(rm, status);
  viClose(rm);
  return text;
}

void MapComPort(const std::string& value) {
  testenv::WriteFile(testenv::RegistryPath(),
                     "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessel\\Ports]\n\"COM" +
                         std::to_string(kPort) + "\"=\"" + value + "\"\n");
}

class Reasons : public testing::Test {
 protected:
  void TearDown() override {
    if (rm_ != VI_NULL) viClose(rm_);
  }
  ViStatus Open(ViSession* vi) {
    if (rm_ == VI_NULL && viOpenDefaultRM(&rm_) < VI_SUCCESS) return VI_ERROR_SYSTEM_ERROR;
    return viOpen(rm_, kResource, VI_NULL, 0, vi);
  }

  ViSession rm_ = VI_NULL;
};

TEST_F(Reasons, AMissingDeviceNamesThePathAndTheSystemsWords) {
  const std::string path = testenv::Dir() + "/no-such-tty";
  MapComPort(path);
  ViSession vi = VI_NULL;
  ASSERT_EQ(Open(&vi), VI_ERROR_RSRC_NFOUND);
  const std::string text = Describe(rm_, VI_ERROR_RSRC_NFOUND);
  EXPECT_EQ(text,
            StandardText(VI_ERROR_RSRC_NFOUND) + " (stat " + path + ": No such file or directory)");
  EXPECT_EQ(Describe(rm_, VI_ERROR_RSRC_BUSY), StandardText(VI_ERROR_RSRC_BUSY))
      << "another status has the standard text alone";
  ViSession other = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&other), VI_SUCCESS);
  EXPECT_EQ(Describe(other, VI_ERROR_RSRC_NFOUND), StandardText(VI_ERROR_RSRC_NFOUND))
      << "the reason stays with the session the open was called on";
  EXPECT_EQ(Open(&vi), VI_ERROR_RSRC_NFOUND);
  viClose(other);
}

// A program of its own, run by a child that has lost access to the device
// TESSEL_TEST_DENIED_TTY names: a fresh process whose library state
// (runtime directory, shared blocks) is its user's own.  Its standard error
// says what the open answered and why.
int OpensADeviceItMayNotOpen() {
  const char* tty = std::getenv("TESSEL_TEST_DENIED_TTY");
  if (!tty) return 3;
  MapComPort(tty);
  ViSession rm = VI_NULL;
  if (viOpenDefaultRM(&rm) < VI_SUCCESS) return 4;
  ViSession vi = VI_NULL;
  const ViStatus status = viOpen(rm, kResource, VI_NULL, 0, &vi);
  std::fprintf(stderr, "%d %s", static_cast<int>(status), Describe(rm, status).c_str());
  viClose(rm);
  return 0;
}
[[maybe_unused]] const bool kOpensADeviceItMayNotOpen =
    testenv::AddProgram("OpensADeviceItMayNotOpen", OpensADeviceItMayNotOpen);

// Runs the program `name` in a child, after `prepare` (which may refuse
// with an exit code); what it writes to its standard error, and its exit
// code.
testenv::ChildOutput RunAsProgram(const char* name, const std::function<int()>& prepare) {
  return testenv::RunCapturingStderr([&] {
    if (const int refused = prepare()) return refused;
    return testenv::ExecProgram(name);
  });
}

// A device this user may not open (root becomes the user nobody for it):
// the text says so of this machine's device, and the trace names the
// system's error.
TEST_F(Reasons, ADeviceTheUserMayNotOpenSaysPermissionDenied) {
  PtyPort pty;
  ASSERT_TRUE(pty.Ok());
  const testenv::ChildOutput output = RunAsProgram("OpensADeviceItMayNotOpen", [&] {
    setenv("TESSEL_TEST_DENIED_TTY", pty.SlavePath().c_str(), 1);
    setenv("TESSEL_DEBUG", "1", 1);
    return testenv::LoseAccessTo(pty.SlavePath()) ? 0 : 2;
  });
  ASSERT_EQ(output.exitCode, 0) << "2: access not lost; " << output.standardError;
  const std::string denied = "open " + pty.SlavePath() + ": Permission denied";
  const auto has = [&](const std::string& part) {
    return output.standardError.find(part) != std::string::npos;
  };
  EXPECT_TRUE(has("tessel: system: " + denied + " (Win32 error 1314 ERROR_PRIVILEGE_NOT_HELD)"))
      << output.standardError;
  EXPECT_TRUE(has("-> 0xBFFF00A8 Permission to open the device was refused (" + denied + ")"))
      << output.standardError;
  EXPECT_TRUE(has(std::to_string(VI_ERROR_NPERMISSION) + " " + StandardText(VI_ERROR_NPERMISSION) +
                  " (" + denied + ")"))
      << output.standardError;
}

// Three ways a port is taken, three reasons: another process holds it (by
// the shared table of ports), another open of it holds its lock.
TEST_F(Reasons, APortHeldByAnotherProcessNamesThatProcess) {
  PtyPort pty;
  ASSERT_TRUE(pty.Ok());
  pty.MapAsComPort(testenv::RegistryPath(), kPort);
  int ready[2];
  int release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t holder = testenv::StartChild([&] {
    ViSession rm = VI_NULL;
    ViSession vi = VI_NULL;
    const bool opened =
        viOpenDefaultRM(&rm) >= VI_SUCCESS && viOpen(rm, kResource, VI_NULL, 0, &vi) >= VI_SUCCESS;
    const char answer = opened ? '+' : '-';
    if (write(ready[1], &answer, 1) != 1) return 2;
    char byte = 0;
    return read(release[0], &byte, 1) >= 0 ? 0 : 2;
  });
  testenv::ChildGuard guard(holder);
  char answer = 0;
  ASSERT_EQ(read(ready[0], &answer, 1), 1);
  ASSERT_EQ(answer, '+');
  ViSession vi = VI_NULL;
  ASSERT_EQ(Open(&vi), VI_ERROR_RSRC_BUSY);
  EXPECT_EQ(Describe(rm_, VI_ERROR_RSRC_BUSY), StandardText(VI_ERROR_RSRC_BUSY) +
                                                   " (ASRL4 is held by process " +
                                                   std::to_string(holder) + ")");
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

TEST_F(Reasons, APortLockedByAnotherOpenSaysSo) {
  PtyPort pty;
  ASSERT_TRUE(pty.Ok());
  pty.MapAsComPort(testenv::RegistryPath(), kPort);
  const int other = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  ViSession vi = VI_NULL;
  EXPECT_EQ(Open(&vi), VI_ERROR_RSRC_BUSY);
  EXPECT_EQ(Describe(rm_, VI_ERROR_RSRC_BUSY), StandardText(VI_ERROR_RSRC_BUSY) + " (" +
                                                   pty.SlavePath() +
                                                   " is held by another open of it (flock))");
  close(other);
  ASSERT_EQ(Open(&vi), VI_SUCCESS) << "the lock given back, the port opens";
  EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

TEST_F(Reasons, AHangUpNamesTheFailingReadOfTheDevice) {
  PtyPort pty;
  ASSERT_TRUE(pty.Ok());
  pty.MapAsComPort(testenv::RegistryPath(), kPort);
  ViSession vi = VI_NULL;
  ASSERT_EQ(Open(&vi), VI_SUCCESS);
  pty.CloseMaster();
  char buffer[16];
  ViUInt32 count = 0;
  ASSERT_EQ(viRead(vi, reinterpret_cast<ViBuf>(buffer), sizeof buffer, &count), VI_ERROR_CONN_LOST);
  const std::string text = Describe(vi, VI_ERROR_CONN_LOST);
  EXPECT_EQ(text.rfind(StandardText(VI_ERROR_CONN_LOST) + " (read " + pty.SlavePath() + ": ", 0),
            0u)
      << text;
  EXPECT_EQ(Describe(rm_, VI_ERROR_CONN_LOST), StandardText(VI_ERROR_CONN_LOST))
      << "the reason is the failing session's, not its resource manager's";
  EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

// The status byte and a trigger are the common commands as text: under the
// default protocol the reason says which setting they need.
TEST_F(Reasons, TheStatusByteAndATriggerNameTheProtocolTheyNeed) {
  MapComPort("sim:scpi");
  ViSession vi = VI_NULL;
  ASSERT_EQ(Open(&vi), VI_SUCCESS);
  const std::string needs =
      ", which needs VI_ATTR_IO_PROT = VI_PROT_4882_STRS (4; in PyVISA, io_protocol = 4))";
  ViUInt16 statusByte = 0;
  ASSERT_EQ(viReadSTB(vi, &statusByte), VI_ERROR_INV_SETUP);
  EXPECT_EQ(Describe(vi, VI_ERROR_INV_SETUP),
            StandardText(VI_ERROR_INV_SETUP) + " (the status byte is read by asking *STB?" + needs);
  ASSERT_EQ(viAssertTrigger(vi, VI_TRIG_PROT_DEFAULT), VI_ERROR_INV_SETUP);
  EXPECT_EQ(Describe(vi, VI_ERROR_INV_SETUP),
            StandardText(VI_ERROR_INV_SETUP) + " (a trigger is sent as *TRG" + needs);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_IO_PROT, VI_PROT_4882_STRS), VI_SUCCESS);
  EXPECT_EQ(viReadSTB(vi, &statusByte), VI_SUCCESS);
  EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

// A port server that keeps its rate whatever is asked: the port refuses the
// rate, and says what the server set.
TEST_F(Reasons, ARefusedBaudRateSaysWhatTheDeviceRunsAt) {
  testenv::ScriptedPortServer server;
  constexpr int kSetBaudRate = 1;
  server.AnswerWith(kSetBaudRate, {0x00, 0x00, 0x25, 0x80});
  MapComPort(server.Url());
  ViSession vi = VI_NULL;
  ASSERT_EQ(Open(&vi), VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_BAUD, 19200), VI_ERROR_NSUP_ATTR_STATE);
  EXPECT_EQ(Describe(vi, VI_ERROR_NSUP_ATTR_STATE),
            StandardText(VI_ERROR_NSUP_ATTR_STATE) +
                " (the port server set 9600 baud when asked for 19200)");
  EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

// --- the trace ---------------------------------------------------------------

// A program of its own for the tests below, with TESSEL_DEBUG set before
// the library first looks at it: 0 when the open of a missing port fails.
int OpensAMissingPort() {
  MapComPort(testenv::Dir() + "/no-such-tty");
  ViSession rm = VI_NULL;
  if (viOpenDefaultRM(&rm) < VI_SUCCESS) return 3;
  ViSession vi = VI_NULL;
  const ViStatus status = viOpen(rm, kResource, VI_NULL, 0, &vi);
  viClose(rm);
  return status == VI_ERROR_RSRC_NFOUND ? 0 : 1;
}
[[maybe_unused]] const bool kOpensAMissingPort =
    testenv::AddProgram("OpensAMissingPort", OpensAMissingPort);

// What the traced program writes to its standard error when TESSEL_DEBUG is
// `debug` (unset when null).
std::string RunTracedProgram(const char* debug) {
  const testenv::ChildOutput output = RunAsProgram("OpensAMissingPort", [&] {
    if (debug) setenv("TESSEL_DEBUG", debug, 1);
    return 0;
  });
  EXPECT_EQ(output.exitCode, 0) << output.standardError;
  return output.standardError;
}

constexpr const char* kMissingTty = "/no-such-tty: No such file or directory";

struct TraceCase {
  const char* name;
  const char* debug;
  bool traced;
};

TEST(Trace, TesselDebugTracesTheFailingCallAndEveryStatus) {
  const TraceCase cases[] = {
      {"unset", nullptr, false},
      {"zero", "0", false},
      {"on", "1", true},
      {"a level", "2", true},
  };
  for (const TraceCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string output = RunTracedProgram(c.debug);
    const auto has = [&](const std::string& part) {
      return output.find(part) != std::string::npos;
    };
    EXPECT_EQ(has("tessel: system: stat ") &&
                  has(std::string(kMissingTty) + " (Win32 error 2 ERROR_FILE_NOT_FOUND)"),
              c.traced)
        << output;
    EXPECT_EQ(has("tessel: viOpen(session 0x") && has("-> 0xBFFF0011"), c.traced) << output;
    EXPECT_EQ(has("tessel: viOpenDefaultRM(session 0x00000000) -> 0x00000000"), c.traced)
        << "a success is traced too: " << output;
  }
}

TEST(Trace, ATraceFileNamedByTheVariableTakesTheLines) {
  const std::string file = testenv::Dir() + "/trace.txt";
  const std::string output = RunTracedProgram(file.c_str());
  EXPECT_EQ(output.find("tessel: viOpen("), std::string::npos) << output;
  const std::string traced = testenv::ReadFile(file);
  EXPECT_NE(traced.find("tessel: viOpen(session 0x"), std::string::npos) << traced;
  EXPECT_NE(traced.find(std::string(kMissingTty) + ")"), std::string::npos)
      << "the status line carries the reason: " << traced;
}

}  // namespace
