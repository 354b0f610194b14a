// The device file a name stands for: every name of one device (its path, a
// link to it, a mapping) gives one path, nothing is opened to find it, and
// a name of no device file says why.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "pty_pair.h"
#include "registry_test_api.h"
#include "test_env.h"
#include "w32.h"

namespace {

using namespace w32;

constexpr const char* kPorts = "HKLM\\SOFTWARE\\Tessel\\Ports";

struct Looked {
  DWORD error;
  std::string path;
  std::string reason;
};

Looked Look(const std::string& name, DWORD flags = 0) {
  char path[512] = "";
  const DWORD length = GetDeviceFilePath(name.c_str(), flags, path, sizeof path);
  const DWORD error = GetLastError();
  char reason[512] = "";
  GetLastSystemReason(reason, sizeof reason);
  EXPECT_EQ(length == 0, error != ERROR_SUCCESS) << name;
  return {error, path, reason};
}

class DeviceFilePath : public testing::Test {
 protected:
  void SetUp() override {
    if (!pty.Ok()) GTEST_SKIP() << "no pty";
    links = testenv::Dir() + "/by-id";
    std::filesystem::create_directories(links);
    watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(inotify_add_watch(watch, pty.SlavePath().c_str(), IN_OPEN), 0);
  }
  void TearDown() override {
    if (watch >= 0) close(watch);
    w32test::ResetRegistry();
  }

  bool Opened() const {
    char events[4096];
    bool opened = false;
    while (read(watch, events, sizeof events) > 0) opened = true;
    return opened;
  }

  ptytest::PtyPair pty;
  std::string links;
  int watch = -1;
};

TEST_F(DeviceFilePath, EveryNameOfOneDeviceGivesOnePathWithoutOpeningIt) {
  const std::string byId = links + "/usb-FTDI_FT232R_USB_UART_A600XYZ-if00-port0";
  std::filesystem::create_symlink(pty.SlavePath(), byId);
  std::filesystem::create_symlink(byId, links + "/second-hop");
  w32test::SetRegistryValue(kPorts, "COM7", byId);
  for (const std::string& name :
       {pty.DeviceName(), "\\\\.\\" + byId, "\\\\.\\" + links + "/second-hop",
        "\\\\.\\" + links + "/../by-id/second-hop", std::string("\\\\.\\COM7")}) {
    SCOPED_TRACE(name);
    for (DWORD flags : {DWORD{0}, DEVICE_FILE_JUDGED, DEVICE_FILE_NO_REASON}) {
      const Looked looked = Look(name, flags);
      EXPECT_EQ(looked.error, ERROR_SUCCESS) << looked.reason;
      EXPECT_EQ(looked.path, pty.SlavePath());
    }
  }
  EXPECT_FALSE(Opened());
  // Copied as the other texts of the layer are: cut to the buffer, whole
  // length returned.
  char small[5];
  EXPECT_EQ(GetDeviceFilePath(pty.DeviceName().c_str(), 0, small, sizeof small),
            pty.SlavePath().size());
  EXPECT_EQ(std::string(small), pty.SlavePath().substr(0, 4));
}

TEST_F(DeviceFilePath, NamesOfNoDeviceFileSayWhy) {
  const std::string plain = testenv::Dir() + "/plain-file";
  testenv::WriteFile(plain, "x");
  const std::string missing = testenv::Dir() + "/no-such-tty";
  w32test::SetRegistryValue(kPorts, "COM5", "sim:scpi");
  w32test::SetRegistryValue(kPorts, "COM6", "rfc2217://127.0.0.1:1");
  w32test::SetRegistryValue(kPorts, "COM8", missing);
  struct Case {
    std::string name;
    DWORD flags;
    DWORD error;
    std::string reason;  // what the kept reason starts with; "" for none
  };
  const Case cases[] = {
      {"\\\\.\\" + missing, 0, ERROR_FILE_NOT_FOUND, "stat " + missing + ": No such file"},
      {"\\\\.\\" + plain, 0, ERROR_FILE_NOT_FOUND, plain + " is not a terminal"},
      {"\\\\.\\/dev/null", DEVICE_FILE_JUDGED, ERROR_FILE_NOT_FOUND, "/dev/null is not a terminal"},
      {"\\\\.\\COM8", 0, ERROR_DEVICE_NOT_CONNECTED, "stat " + missing + ": No such file"},
      {"\\\\.\\COM5", 0, ERROR_NOT_SUPPORTED, ""},
      {"\\\\.\\COM6", 0, ERROR_NOT_SUPPORTED, ""},
      {"not a device name", 0, ERROR_FILE_NOT_FOUND, "not a device name names no device"},
      {"\\\\.\\" + missing, DEVICE_FILE_NO_REASON, ERROR_FILE_NOT_FOUND, ""},
      {"\\\\.\\" + plain, DEVICE_FILE_NO_REASON, ERROR_FILE_NOT_FOUND, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Looked looked = Look(c.name, c.flags);
    EXPECT_EQ(looked.error, c.error);
    EXPECT_EQ(looked.path, "");
    if (c.reason.empty()) {
      EXPECT_EQ(looked.reason, "");
    } else {
      EXPECT_EQ(looked.reason.rfind(c.reason, 0), 0u) << looked.reason;
    }
  }
  // A character device that is no terminal is a device file still, unless
  // it is judged.
  EXPECT_EQ(Look("\\\\.\\/dev/null").path, "/dev/null");
}

}  // namespace
