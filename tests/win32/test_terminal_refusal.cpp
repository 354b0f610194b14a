// Devices a port must not open: a system console nobody mapped, a serial
// port without a UART, anything that is not a terminal.  Each is judged
// before it is opened (a watcher on the device sees no open) and refused as
// a missing device, with a reason to show.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "fake_system.h"
#include "pty_pair.h"
#include "registry_test_api.h"
#include "test_env.h"
#include "w32.h"

namespace {

using namespace w32;

std::string LastRefusal() {
  char text[512];
  GetLastOpenRefusal(text, sizeof text);
  return text;
}

HANDLE OpenDevice(const std::string& name) {
  return CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OVERLAPPED, nullptr);
}

class TerminalRefusal : public testing::Test {
 protected:
  void SetUp() override {
    struct stat info {};
    ASSERT_EQ(stat(pty.SlavePath().c_str(), &info), 0);
    device = info.st_rdev;
    number = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    ptyDriver = "pty_slave            /dev/pts      " + std::to_string(major(device)) +
                " 0-1048575 pty:slave";
    watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, pty.SlavePath().c_str(), IN_OPEN), 0);
    w32test::SetRegistryValue("HKLM\\SOFTWARE\\Tessel\\Ports", "COM7", pty.SlavePath());
  }
  void TearDown() override {
    close(watch);
    w32test::ResetRegistry();
  }

  // Whether anyone opened the terminal since the last look.
  bool Opened() {
    char events[4096];
    bool opened = false;
    while (read(watch, events, sizeof events) > 0) opened = true;
    return opened;
  }

  // Opens name and tells what happened: "" for an open, else the reason.
  std::string Outcome(const std::string& name) {
    Opened();
    HANDLE handle = OpenDevice(name);
    const bool opened = Opened();
    if (handle != INVALID_HANDLE_VALUE) {
      CloseHandle(handle);
      EXPECT_TRUE(opened);
      EXPECT_EQ(LastRefusal(), "");
      return "";
    }
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(opened) << "opened before it was refused";
    const std::string reason = LastRefusal();
    EXPECT_EQ(reason.rfind(pty.SlavePath() + " ", 0), 0u) << reason;
    return reason.empty() ? "refused without a reason" : reason;
  }

  ptytest::PtyPair pty;
  dev_t device = 0;
  std::string number;
  std::string ptyDriver;
  int watch = -1;
};

TEST_F(TerminalRefusal, ConsolesPlaceholdersAndNonTerminalsAreNotOpened) {
  struct Case {
    const char* name;
    std::function<void(systest::FakeSystem&)> describe;
    // What is said of the terminal unmapped and mapped; "" for an open.
    const char* unmapped;
    const char* mapped;
  };
  const Case cases[] = {
      {"an ordinary terminal", [&](auto& fake) { fake.SetTtyDrivers(ptyDriver); }, "", ""},
      {"the console by the kernel's console list",
       [&](auto& fake) {
         fake.SetTtyDrivers(ptyDriver);
         fake.SetConsoles("tty0", {"pts/x                -W- (EC p a)    " + number});
       },
       "is a system console", ""},
      {"the console by the active console's name",
       [&](auto& fake) {
         fake.SetTtyDrivers(ptyDriver);
         fake.SetConsoles("tty0 ttyS9", {});
         fake.Write("sys/class/tty/ttyS9/dev", number);
       },
       "is a system console", ""},
      {"a serial port without a UART",
       [&](auto& fake) {
         fake.SetTtyDrivers(ptyDriver);
         fake.Write("sys/devices/platform/serial8250/tty/ttyS3/type", "0");
         fake.Link("sys/dev/char/" + number, "../../devices/platform/serial8250/tty/ttyS3");
       },
       "has no UART", "has no UART"},
      {"not a terminal by the kernel's driver table",
       [&](auto& fake) { fake.SetTtyDrivers("serial_8250   /dev/ttyS   4 64-95 serial"); },
       "is not a terminal", "is not a terminal"},
      {"a terminal by its sysfs class alone",
       [&](auto& fake) {
         fake.Write("sys/devices/virtual/tty/x/dev", number);
         fake.Link("sys/devices/virtual/tty/x/subsystem", fake.Sys("class/tty"));
         fake.Link("sys/dev/char/" + number, "../../devices/virtual/tty/x");
       },
       "", ""},
      {"nothing says what it is", [](auto&) {}, "cannot be told", "cannot be told"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    systest::FakeSystem fake;
    c.describe(fake);
    const std::string unmapped = Outcome(pty.DeviceName());
    const std::string mapped = Outcome("\\\\.\\COM7");
    if (*c.unmapped) {
      EXPECT_NE(unmapped.find(c.unmapped), std::string::npos) << unmapped;
    } else {
      EXPECT_EQ(unmapped, "");
    }
    if (*c.mapped) {
      EXPECT_NE(mapped.find(c.mapped), std::string::npos) << mapped;
    } else {
      EXPECT_EQ(mapped, "");
    }
  }
}

TEST(OpenRefusal, ReasonsOfTheMachineItselfAndTheirCopying) {
  const std::string file = testenv::Dir() + "/plain-file";
  testenv::WriteFile(file, "x");
  for (const std::string& path : {std::string("/dev/null"), file}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(OpenDevice("\\\\.\\" + path), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(LastRefusal(), path + " is not a terminal");
  }
  const DWORD length = GetLastOpenRefusal(nullptr, 0);
  EXPECT_EQ(length, file.size() + std::string(" is not a terminal").size());
  char small[6];
  EXPECT_EQ(GetLastOpenRefusal(small, sizeof small), length);
  EXPECT_EQ(std::string(small), file.substr(0, 5));
  // A device that is not there is simply missing.
  EXPECT_EQ(OpenDevice("\\\\.\\/dev/no-such-device"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(LastRefusal(), "");
}

}  // namespace
