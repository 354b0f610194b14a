// Where the registry overlay comes from without TESSEL_REGISTRY: the
// machine's file under /etc with the user's laid over it, value by value.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "test_env.h"
#include "w32.h"

namespace {

using namespace w32;

const std::string kPortsSection = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessel\\Ports]\n";

void Write(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  testenv::WriteFile(path, text);
}

std::optional<std::string> Mapping(const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tessel\\Ports", 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  char data[256] = "";
  DWORD size = sizeof data;
  const LONG status =
      RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return std::nullopt;
  return std::string(data);
}

class RegistryFiles : public testing::Test {
 protected:
  const std::string machineFile = testenv::EtcDir() + "/tessel/registry.txt";
  const std::string userFile = testenv::UserConfigDir() + "/tessel/registry.txt";
  testenv::ScopedEnv noOverlay{"TESSEL_REGISTRY", nullptr};
};

TEST_F(RegistryFiles, TheUsersValuesWinOverTheMachinesOneByOne) {
  Write(machineFile, kPortsSection + "\"COM1\"=\"sim:loopback\"\n\"COM2\"=\"/dev/ttyUSB0\"\n");
  Write(userFile, kPortsSection + "\"com2\"=\"/dev/ttyUSB1\"\n\"COM3\"=\"sim:scpi\"\n");
  EXPECT_EQ(Mapping("COM1"), "sim:loopback");
  EXPECT_EQ(Mapping("COM2"), "/dev/ttyUSB1");
  EXPECT_EQ(Mapping("COM3"), "sim:scpi");
  // Either file changing is seen; a missing one gives nothing.
  Write(userFile, kPortsSection + "\"COM3\"=\"sim:loopback\"\n");
  EXPECT_EQ(Mapping("COM2"), "/dev/ttyUSB0");
  EXPECT_EQ(Mapping("COM3"), "sim:loopback");
  std::filesystem::remove(machineFile);
  EXPECT_EQ(Mapping("COM1"), std::nullopt);
  EXPECT_EQ(Mapping("COM3"), "sim:loopback");
}

TEST_F(RegistryFiles, WhereTheUsersFileIs) {
  const std::string home = testenv::Dir() + "/another-home";
  Write(home + "/.config/tessel/registry.txt", kPortsSection + "\"COM1\"=\"home\"\n");
  Write(testenv::Dir() + "/xdg/tessel/registry.txt", kPortsSection + "\"COM1\"=\"xdg\"\n");
  const std::string overlay = testenv::Dir() + "/named.txt";
  Write(overlay, kPortsSection + "\"COM1\"=\"named\"\n");
  Write(machineFile, kPortsSection + "\"COM1\"=\"machine\"\n\"COM2\"=\"machine\"\n");
  struct Case {
    const char* xdg;
    const char* registry;
    const char* com1;
    std::optional<std::string> com2;
  };
  const std::string xdg = testenv::Dir() + "/xdg";
  const Case cases[] = {
      {xdg.c_str(), nullptr, "xdg", "machine"},
      {nullptr, nullptr, "home", "machine"},
      {"", nullptr, "home", "machine"},
      {"relative/xdg", nullptr, "home", "machine"},
      // A file of its own stands alone.
      {xdg.c_str(), overlay.c_str(), "named", std::nullopt},
      {xdg.c_str(), "", "xdg", "machine"},
  };
  const testenv::ScopedEnv homeDir("HOME", home.c_str());
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "XDG_CONFIG_HOME " << (c.xdg ? c.xdg : "unset")
                                    << ", TESSEL_REGISTRY " << (c.registry ? c.registry : "unset"));
    const testenv::ScopedEnv config("XDG_CONFIG_HOME", c.xdg);
    const testenv::ScopedEnv registry("TESSEL_REGISTRY", c.registry);
    EXPECT_EQ(Mapping("COM1"), c.com1);
    EXPECT_EQ(Mapping("COM2"), c.com2);
  }
}

TEST_F(RegistryFiles, EachFilesProblemsNameThatFile) {
  Write(machineFile, kPortsSection + "garbage in the machine's file\n");
  Write(userFile, kPortsSection + "\"COM1\"=\"sim:scpi\"\n\nmore garbage\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(Mapping("COM1"), "sim:scpi");
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find(machineFile + ":2: "), std::string::npos) << report;
  EXPECT_NE(report.find(userFile + ":4: "), std::string::npos) << report;
}

}  // namespace
