// The names users type, through the library: device paths (also by-id
// links) and aliases of the configuration file.  A path is the number of the
// port that reaches its device, so every name of one device shares the
// port; a path no port reaches gets a record of its own; an alias stands for
// its resource.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "pty_responder.h"
#include "test_env.h"
#include "visa.h"

namespace {

struct Parsed {
  ViStatus status = VI_SUCCESS;
  ViUInt16 type = 0;
  ViUInt16 number = 0;
  std::string rsrcClass, expanded, alias;
};

std::string PathName(const std::string& path) {
  return "ASRL" + path + "::INSTR";
}

void AppendRegistry(const std::string& line) {
  testenv::WriteFile(testenv::RegistryPath(), testenv::ReadFile(testenv::RegistryPath()) + line);
}

std::string Records(int count, const std::string& body) {
  return "[ASRL-RSRC-ALIAS]\n" + body + "NumOfResources = " + std::to_string(count) + "\n";
}

// Record i of port n, of a system name no device has.
std::string RecordOfNothing(int i, int n) {
  const std::string index = std::to_string(i);
  return "Name" + index + " = \"ASRL" + std::to_string(n) + "::INSTR\"\nSystemName" + index +
         " = \"" + testenv::Dir() + "/gone" + std::to_string(n) + "\"\nStatic" + index + " = 0\n";
}

class Names : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.Ok());
    links_ = testenv::Dir() + "/serial/by-id";
    std::filesystem::create_directories(links_);
    byId_ = links_ + "/usb-FTDI_FT232R_USB_UART_A600XYZ-if00-port0";
    std::filesystem::create_symlink(pty_.SlavePath(), byId_);
    testenv::WriteFile(testenv::RegistryPath(), "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessel\\Ports]\n");
    ASSERT_EQ(viOpenDefaultRM(&rm_), VI_SUCCESS);
  }
  void TearDown() override { viClose(rm_); }

  Parsed Parse(const std::string& name) {
    char rsrcClass[256] = "", expanded[256] = "", alias[256] = "";
    Parsed parsed;
    parsed.status =
        viParseRsrcEx(rm_, name.c_str(), &parsed.type, &parsed.number, rsrcClass, expanded, alias);
    parsed.rsrcClass = rsrcClass;
    parsed.expanded = expanded;
    parsed.alias = alias;
    return parsed;
  }

  // The reason the resource manager kept for the status of its last call.
  std::string Reason(ViStatus status) {
    char text[512] = "";
    viStatusDesc(rm_, status, text);
    return text;
  }

  void ExpectPort(const std::string& name, ViUInt16 port) {
    SCOPED_TRACE(name);
    const Parsed parsed = Parse(name);
    ASSERT_EQ(parsed.status, VI_SUCCESS) << Reason(parsed.status);
    EXPECT_EQ(parsed.type, VI_INTF_ASRL);
    EXPECT_EQ(parsed.number, port);
    EXPECT_EQ(parsed.rsrcClass, "INSTR");
    EXPECT_EQ(parsed.expanded, "ASRL" + std::to_string(port) + "::INSTR");
    EXPECT_EQ(parsed.alias, "");
  }

  PtyPort pty_;
  std::string links_, byId_;
  ViSession rm_ = VI_NULL;
};

TEST_F(Names, EveryPathOfADeviceIsItsPortAndSharesIt) {
  pty_.MapAsComPort(testenv::RegistryPath(), 4);
  // Mapped but without a record yet: ASRL4 reaches the device, so the paths
  // are port 4 already, and no record is made for them.
  ExpectPort(PathName(byId_), 4);
  EXPECT_FALSE(std::filesystem::exists(testenv::ConfPath()));
  // After a search has written the port's record.
  ViFindList list = VI_NULL;
  ViUInt32 count = 0;
  char found[256] = "";
  ASSERT_EQ(viFindRsrc(rm_, "?*INSTR", &list, &count, found), VI_SUCCESS);
  viClose(list);
  const std::string configured = testenv::ReadFile(testenv::ConfPath());
  for (const std::string& name :
       {PathName(pty_.SlavePath()), PathName(byId_),
        "asrl" + links_ + "/../by-id/" + std::filesystem::path(byId_).filename().string() +
            "::instr"}) {
    ExpectPort(name, 4);
  }
  EXPECT_EQ(testenv::ReadFile(testenv::ConfPath()), configured);

  // One port: the sessions share the device, which only one open could hold.
  ViSession byNumber = VI_NULL, byPath = VI_NULL, byLink = VI_NULL;
  ASSERT_EQ(viOpen(rm_, "ASRL4::INSTR", VI_NULL, 0, &byNumber), VI_SUCCESS);
  ASSERT_EQ(viOpen(rm_, PathName(pty_.SlavePath()).c_str(), VI_NULL, 0, &byPath), VI_SUCCESS);
  ASSERT_EQ(viOpen(rm_, PathName(byId_).c_str(), VI_NULL, 0, &byLink), VI_SUCCESS);
  char name[256] = "";
  EXPECT_EQ(viGetAttribute(byLink, VI_ATTR_RSRC_NAME, name), VI_SUCCESS);
  EXPECT_EQ(std::string(name), "ASRL4::INSTR");
  ViUInt32 written = 0;
  ASSERT_EQ(viWrite(byPath, reinterpret_cast<ViConstBuf>("ping\n"), 5, &written), VI_SUCCESS);
  EXPECT_EQ(pty_.ReadMaster(5, 5000), "ping\n");
  ASSERT_TRUE(pty_.Send("pong\n"));
  char reply[16] = "";
  ViUInt32 got = 0;
  EXPECT_EQ(viRead(byLink, reinterpret_cast<ViBuf>(reply), sizeof reply, &got), VI_SUCCESS);
  EXPECT_EQ(std::string(reply, got), "pong\n");

  // Another process meets the port table's owner, whatever name it uses.
  const std::string path = PathName(pty_.SlavePath());
  const int status = testenv::WaitExit(testenv::StartChild([path] {
    ViSession rm = VI_NULL, vi = VI_NULL;
    if (viOpenDefaultRM(&rm) < VI_SUCCESS) return 10;
    const ViStatus opened = viOpen(rm, path.c_str(), VI_NULL, 0, &vi);
    char text[512] = "";
    viStatusDesc(rm, opened, text);
    const std::string held = "ASRL4 is held by process " + std::to_string(getppid());
    return opened == VI_ERROR_RSRC_BUSY && std::string(text).find(held) != std::string::npos ? 0
                                                                                             : 1;
  }));
  EXPECT_EQ(status, 0);
  for (ViSession vi : {byNumber, byPath, byLink}) EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

// The configuration file in a directory that does not exist yet, as in a
// new user's home.
class NamesOfANewUser : public Names {
 protected:
  const std::string conf = testenv::Dir() + "/new-home/.config/tessel/visa.ini";
  testenv::ScopedEnv confPath{"TESSEL_CONF", conf.c_str()};
};

// Ports 1 to 256 with records, but for 199, whose COM199 a mapping sends to
// an adapter unplugged now, and 200: the path takes 200, under a record
// written as a search writes one, and keeps it.
TEST_F(NamesOfANewUser, APathNoPortReachesGetsTheFirstFreeNumber) {
  std::string body;
  int count = 0;
  for (int n = 1; n <= 256; ++n) {
    if (n != 199 && n != 200) body += RecordOfNothing(count++, n);
  }
  std::filesystem::create_directories(std::filesystem::path(conf).parent_path());
  testenv::WriteFile(conf, Records(count, body));
  AppendRegistry("\"COM199\"=\"" + testenv::Dir() + "/unplugged\"\n");
  ExpectPort(PathName(byId_), 200);
  const std::string record = std::to_string(count);
  const std::string written = testenv::ReadFile(conf);
  std::string lines = written;
  std::erase(lines, '\r');
  for (const std::string& line :
       {"Name" + record + " = \"ASRL200::INSTR\"", "Enabled" + record + " = 1",
        "Static" + record + " = 0", "NumOfResources = " + std::to_string(count + 1)}) {
    EXPECT_NE(lines.find(line + "\n"), std::string::npos) << line << " in\n" << lines;
  }
  // The path as the user gave it: a by-id link stays with its adapter.
  EXPECT_EQ(lines.find(pty_.SlavePath()), std::string::npos) << lines;
  ExpectPort(PathName(pty_.SlavePath()), 200);
  EXPECT_EQ(testenv::ReadFile(conf), written);
  ViSession vi = VI_NULL;
  ASSERT_EQ(viOpen(rm_, "ASRL200::INSTR", VI_NULL, 0, &vi), VI_SUCCESS);
  ViUInt32 sent = 0;
  ASSERT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("x\n"), 2, &sent), VI_SUCCESS);
  EXPECT_EQ(pty_.ReadMaster(2, 5000), "x\n");
  EXPECT_EQ(viClose(vi), VI_SUCCESS);

  // Once every number is taken, a new device gets none.
  PtyPort other;
  ASSERT_TRUE(other.Ok());
  const Parsed parsed = Parse(PathName(other.SlavePath()));
  EXPECT_EQ(parsed.status, VI_ERROR_RSRC_NFOUND);
  EXPECT_NE(Reason(parsed.status).find("no port number is free for " + other.SlavePath()),
            std::string::npos)
      << Reason(parsed.status);
  EXPECT_EQ(testenv::ReadFile(conf), written);
}

TEST_F(NamesOfANewUser, TheFirstRecordMakesItsDirectory) {
  const Parsed parsed = Parse(PathName(byId_));
  ASSERT_EQ(parsed.status, VI_SUCCESS) << Reason(parsed.status);
  EXPECT_NE(testenv::ReadFile(conf).find(byId_), std::string::npos);
}

// Processes that name a new device at once agree on its number: one record
// is written, under one number, whoever comes first.
TEST_F(Names, ProcessesNamingANewDeviceAtOnceGetOneRecord) {
  constexpr int kProcesses = 6;
  const std::string name = PathName(byId_);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    children.push_back(testenv::StartChild([&] {
      close(ready[1]);
      char go = 0;
      if (read(ready[0], &go, 1) != 1) return 100;
      ViSession rm = VI_NULL;
      ViUInt16 type = 0, number = 0;
      if (viOpenDefaultRM(&rm) < VI_SUCCESS) return 101;
      return viParseRsrc(rm, name.c_str(), &type, &number) == VI_SUCCESS ? int{number} : 102;
    }));
  }
  close(ready[0]);
  // One byte each lets them all go at once.
  ASSERT_EQ(write(ready[1], std::string(kProcesses, 'g').data(), kProcesses), kProcesses);
  close(ready[1]);
  std::vector<int> numbers;
  for (pid_t child : children) numbers.push_back(testenv::WaitExit(child));
  ASSERT_GT(numbers.front(), 0);
  EXPECT_EQ(numbers, std::vector<int>(kProcesses, numbers.front()));
  std::string lines = testenv::ReadFile(testenv::ConfPath());
  std::erase(lines, '\r');
  EXPECT_NE(lines.find("NumOfResources = 1\n"), std::string::npos) << lines;
}

TEST_F(Names, PathsOfNoTerminalAreRefusedWithTheirReasonAndLeaveNoRecord) {
  const std::string plain = testenv::Dir() + "/plain-file";
  testenv::WriteFile(plain, "x");
  const std::string missing = testenv::Dir() + "/serial/by-id/usb-unplugged-if00-port0";
  struct Case {
    std::string name;
    ViStatus status;
    std::string reason;  // in the description; "" for none looked at
  };
  const Case cases[] = {
      {PathName("/dev/null"), VI_ERROR_RSRC_NFOUND, "(/dev/null is not a terminal)"},
      {PathName("/dev/../dev/./null"), VI_ERROR_RSRC_NFOUND, "is not a terminal"},
      {PathName(plain), VI_ERROR_RSRC_NFOUND, "(" + plain + " is not a terminal)"},
      {PathName(missing), VI_ERROR_RSRC_NFOUND,
       "(stat " + missing + ": No such file or directory)"},
      {"ASRL" + pty_.SlavePath() + "::SOCKET", VI_ERROR_INV_RSRC_NAME, ""},
      {PathName("/dev/it's"), VI_ERROR_INV_RSRC_NAME, ""},
      {PathName("/dev/tty\nUSB0"), VI_ERROR_INV_RSRC_NAME, ""},
      // Too long for its alias record to be read back whole.
      {PathName("/" + std::string(236, 'x')), VI_ERROR_INV_RSRC_NAME, ""},
      {"ASRLdev/ttyS0::INSTR", VI_ERROR_INV_RSRC_NAME, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Parsed parsed = Parse(c.name);
    EXPECT_EQ(parsed.status, c.status);
    ViSession vi = VI_NULL;
    EXPECT_EQ(viOpen(rm_, c.name.c_str(), VI_NULL, 0, &vi), c.status);
    if (!c.reason.empty()) {
      EXPECT_NE(Reason(c.status).find(c.reason), std::string::npos) << Reason(c.status);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(testenv::ConfPath()));
}

TEST_F(Names, AnAliasIsItsResourceEverywhereButInTheList) {
  pty_.MapAsComPort(testenv::RegistryPath(), 4);
  AppendRegistry("\"COM5\"=\"sim:scpi\"\n");
  testenv::WriteFile(testenv::ConfPath(),
                     "[ALIASES]\nAlias0 = \"'bench-dmm','ASRL5::INSTR'\"\n"
                     "Alias1 = \"'by-path','" +
                         PathName(byId_) +
                         "'\"\nAlias2 = \"'nowhere','GPIB0::1::INSTR'\"\nNumAliases = 3\n");
  const Parsed dmm = Parse("BENCH-DMM");
  ASSERT_EQ(dmm.status, VI_SUCCESS);
  EXPECT_EQ(dmm.number, 5);
  EXPECT_EQ(dmm.expanded, "ASRL5::INSTR");
  EXPECT_EQ(dmm.alias, "bench-dmm");
  const Parsed byPath = Parse("by-path");
  ASSERT_EQ(byPath.status, VI_SUCCESS) << Reason(byPath.status);
  EXPECT_EQ(byPath.number, 4);
  EXPECT_EQ(byPath.alias, "by-path");
  EXPECT_EQ(Parse("nowhere").status, VI_ERROR_RSRC_NFOUND);
  // Only a name that was an alias reports one.
  EXPECT_EQ(Parse("ASRL5::INSTR").alias, "");

  ViSession vi = VI_NULL;
  ASSERT_EQ(viOpen(rm_, "bench-dmm", VI_NULL, 0, &vi), VI_SUCCESS);
  ViUInt32 count = 0;
  ASSERT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("*IDN?\n"), 6, &count), VI_SUCCESS);
  char reply[64] = "";
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
  EXPECT_EQ(viRead(vi, reinterpret_cast<ViBuf>(reply), sizeof reply, &count), VI_SUCCESS);
  EXPECT_EQ(std::string(reply, count), "Tessel,SIM-DMM,0,1.0\n");
  char name[256] = "";
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_RSRC_NAME, name), VI_SUCCESS);
  EXPECT_EQ(std::string(name), "ASRL5::INSTR");
  EXPECT_EQ(viClose(vi), VI_SUCCESS);

  ViFindList list = VI_NULL;
  char found[256] = "";
  ASSERT_EQ(viFindRsrc(rm_, "?*", &list, &count, found), VI_SUCCESS);
  std::vector<std::string> names{found};
  while (viFindNext(list, found) == VI_SUCCESS) names.push_back(found);
  viClose(list);
  EXPECT_EQ(names, (std::vector<std::string>{"ASRL4::INSTR", "ASRL5::INSTR"}));
}

}  // namespace
