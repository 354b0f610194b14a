// Devices a port must not open: a system console nobody mapped or mapped
// through a link, a serial port without a UART, anything that is not a
// terminal.  Each is judged before it is opened (a watcher on the device
// sees no open) and refused as a missing device, with a reason to show.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>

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
    // As /dev/serial0 leads to the UART on a single-board computer.
    unlink(link.c_str());
    ASSERT_EQ(symlink(pty.SlavePath().c_str(), link.c_str()), 0);
    w32test::SetRegistryValue("HKLM\\SOFTWARE\\Tessel\\Ports", "COM8", link);
  }
  void TearDown() override {
    close(watch);
    unlink(link.c_str());
    w32test::ResetRegistry();
  }

  // Whether anyone opened the terminal since the last look.
  bool Opened() {
    char events[4096];
    bool opened = false;
    while (read(watch, events, sizeof events) > 0) opened = true;
    return opened;
  }

  // Opens name and tells what happened: "" for an open, else the reason,
  // which names the device as `shown`.
  std::string Outcome(const std::string& name, const std::string& shown) {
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
    EXPECT_EQ(reason.rfind(shown + " ", 0), 0u) << reason;
    return reason.empty() ? "refused without a reason" : reason;
  }

  ptytest::PtyPair pty;
  const std::string link = testenv::Dir() + "/serial0";
  dev_t device = 0;
  std::string number;
  std::string ptyDriver;
  int watch = -1;
};

TEST_F(TerminalRefusal, ConsolesPlaceholdersAndNonTerminalsAreNotOpened) {
  struct Case {
    const char* name;
    std::function<void(systest::FakeSystem&)> describe;
    // What is said of the terminal unmapped, mapped and mapped through a
    // link; "" for an open.
    const char* unmapped;
    const char* mapped;
    const char* linked;
  };
  const Case cases[] = {
      {"an ordinary terminal", [&](auto& fake) { fake.SetTtyDrivers(ptyDriver); }, "", "", ""},
      {"the console by the kernel's console list",
       [&](auto& fake) {
         fake.SetTtyDrivers(ptyDriver);
         fake.SetConsoles("tty0", {"pts/x                -W- (EC p a)    " + number});
       },
       "is a system console", "", "is the system console; map its own name to use it"},
      {"the console by the active console's name",
       [&](auto& fake) {
         fake.SetTtyDrivers(ptyDriver);
         fake.SetConsoles("tty0 ttyS9", {});
         fake.Write("sys/class/tty/ttyS9/dev", number);
       },
       "is a system console", "", "is the system console; map its own name to use it"},
      {"a serial port without a UART",
       [&](auto& fake) {
         fake.SetTtyDrivers(ptyDriver);
         fake.Write("sys/devices/platform/serial8250/tty/ttyS3/type", "0");
         fake.Link("sys/dev/char/" + number, "../../devices/platform/serial8250/tty/ttyS3");
       },
       "has no UART", "has no UART", "has no UART"},
      {"not a terminal by the kernel's driver table",
       [&](auto& fake) { fake.SetTtyDrivers("serial_8250   /dev/ttyS   4 64-95 serial"); },
       "is not a terminal", "is not a terminal", "is not a terminal"},
      {"a terminal by its sysfs class alone",
       [&](auto& fake) {
         fake.Write("sys/devices/virtual/tty/x/dev", number);
         fake.Link("sys/devices/virtual/tty/x/subsystem", fake.Sys("class/tty"));
         fake.Link("sys/dev/char/" + number, "../../devices/virtual/tty/x");
       },
       "", "", ""},
      {"nothing says what it is", [](auto&) {}, "cannot be told", "cannot be told",
       "cannot be told"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    systest::FakeSystem fake;
    c.describe(fake);
    const std::pair<std::string, const char*> outcomes[] = {
        {Outcome(pty.DeviceName(), pty.SlavePath()), c.unmapped},
        {Outcome("\\\\.\\COM7", pty.SlavePath()), c.mapped},
        {Outcome("\\\\.\\COM8", link), c.linked},
    };
    for (const auto& [said, expected] : outcomes) {
      if (*expected) {
        EXPECT_NE(said.find(expected), std::string::npos) << said;
      } else {
        EXPECT_EQ(said, "");
      }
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
