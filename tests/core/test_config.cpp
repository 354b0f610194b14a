// The configuration services: the file's path, typed reads and their defaults.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "services.h"
#include "test_env.h"

namespace {

const char kRsrc[] = "ASRL-RSRC-ALIAS";

// A record as the plug-in's INI engine writes it.
const char kWrittenFile[] =
    "[ASRL-RSRC-ALIAS]\r\n"
    "Name3 = \"ASRL4::INSTR\"\r\n"
    "Enabled3 = 0\r\n"
    "Static3 = 1\r\n"
    "SystemName3 = \"COM4\"\r\n"
    "BaudRate3 = 115200\r\n"
    "Parity3 = 2\r\n"
    "StopBits3 = 20\r\n"
    "DataBits3 = 7\r\n"
    "FlowCtrl3 = 1\r\n"
    "NumOfResources = 4\r\n"
    "Name30 = \"ASRL31::INSTR\"\r\n"
    "\r\n"
    "[ALIASES]\r\n"
    "Alias0 = \"'COM4','ASRL4::INSTR'\"\r\n"
    "NumAliases = 1\r\n"
    "\r\n";

class ConfigFile : public testing::Test {
 protected:
  void Write(const std::string& content) { testenv::WriteFile(path_, content); }
  const char* Path() const { return path_.c_str(); }

  ViUInt16 U16(const char* section, const char* key, ViUInt16 fallback) {
    ViUInt16 value = 0;
    EXPECT_EQ(core::CfgGetU16(Path(), section, key, fallback, &value), VI_SUCCESS) << key;
    return value;
  }
  ViUInt16 U16At(const char* key, ViUInt16 index, ViUInt16 fallback) {
    ViUInt16 value = 0;
    EXPECT_EQ(core::CfgGetIndexedU16(Path(), kRsrc, key, index, fallback, &value), VI_SUCCESS);
    return value;
  }
  ViUInt32 U32At(const char* key, ViUInt16 index, ViUInt32 fallback) {
    ViUInt32 value = 0;
    EXPECT_EQ(core::CfgGetIndexedU32(Path(), kRsrc, key, index, fallback, &value), VI_SUCCESS);
    return value;
  }
  std::string StrAt(const char* section, const char* key, ViUInt16 index, const char* fallback) {
    char value[256];
    std::memset(value, 'Q', sizeof value);
    EXPECT_EQ(core::CfgGetIndexedStr(Path(), section, key, index, fallback, value), VI_SUCCESS);
    EXPECT_NE(std::memchr(value, '\0', sizeof value), nullptr);
    return value;
  }

  std::string path_ = testenv::ConfPath();
};

TEST_F(ConfigFile, ReadsWrittenRecordByIndex) {
  Write(kWrittenFile);
  EXPECT_EQ(U16(kRsrc, "NumOfResources", 0), 4);
  EXPECT_EQ(StrAt(kRsrc, "Name", 3, ""), "ASRL4::INSTR");
  EXPECT_EQ(StrAt(kRsrc, "Name", 30, ""), "ASRL31::INSTR");
  EXPECT_EQ(StrAt(kRsrc, "SystemName", 3, ""), "COM4");
  EXPECT_EQ(U16At("Enabled", 3, 1), 0);
  EXPECT_EQ(U32At("BaudRate", 3, 9600), 115200u);
  EXPECT_EQ(U16At("DataBits", 3, 8), 7);
  EXPECT_EQ(U16At("Parity", 3, 0), 2);
  EXPECT_EQ(U16At("StopBits", 3, 10), 20);
  EXPECT_EQ(U16At("FlowCtrl", 3, 0), 1);
  EXPECT_EQ(StrAt("aliases", "alias", 0, ""), "'COM4','ASRL4::INSTR'");
  EXPECT_EQ(U16("ALIASES", "NumAliases", 0), 1);
}

TEST_F(ConfigFile, MissingFileSectionOrKeyGivesDefault) {
  const auto expectDefaults = [this](const char* what) {
    EXPECT_EQ(U16(kRsrc, "ClearSendsCLS", 0), 0) << what;
    EXPECT_EQ(U16(kRsrc, "WriteTimeoutGranularity", 500), 500) << what;
    EXPECT_EQ(U16At("Enabled", 0, 1), 1) << what;
    EXPECT_EQ(U32At("BaudRate", 0, 9600), 9600u) << what;
    EXPECT_EQ(StrAt(kRsrc, "Name", 0, ""), "") << what;
    EXPECT_EQ(StrAt(kRsrc, "Name", 0, "fallback"), "fallback") << what;
    EXPECT_EQ(StrAt(kRsrc, "Name", 0, nullptr), "") << what;
  };
  expectDefaults("missing file");
  path_ = testenv::Dir() + "/no-such-dir/visa.ini";
  expectDefaults("missing directory");
  path_ = testenv::ConfPath();
  Write("[ALIASES]\nNumAliases = 1\n");
  expectDefaults("missing section");
  Write("[ASRL-RSRC-ALIAS]\nName1 = \"ASRL2::INSTR\"\nNumOfResources = 2\n");
  expectDefaults("missing key");
}

TEST_F(ConfigFile, NumbersThatDoNotParseOrFitGiveDefault) {
  struct Case {
    const char* text;
    std::optional<ViUInt32> asU16;  // nothing: the default
    std::optional<ViUInt32> asU32;
  };
  const Case cases[] = {
      {"0", 0, 0},
      {"65535", 65535, 65535},
      {"65536", std::nullopt, 65536},
      {"4294967295", std::nullopt, 4294967295u},
      {"4294967296", std::nullopt, std::nullopt},
      {"99999999999999999999", std::nullopt, std::nullopt},
      {"\"9600\"", 9600, 9600},
      {"-1", std::nullopt, std::nullopt},
      {"+1", std::nullopt, std::nullopt},
      {"12abc", std::nullopt, std::nullopt},
      {"abc", std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt},
      {"1 2", std::nullopt, std::nullopt},
      {"\"\"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    Write(std::string("[ASRL-RSRC-ALIAS]\nBaudRate0 = ") + c.text + "\n");
    EXPECT_EQ(U16At("BaudRate", 0, 4321), c.asU16.value_or(4321)) << c.text;
    EXPECT_EQ(U32At("BaudRate", 0, 4321), c.asU32.value_or(4321)) << c.text;
  }
}

TEST_F(ConfigFile, StringsAreCutToFitWithoutOverrun) {
  const std::string longer(300, 'n');
  Write("[S]\nLong0 = " + longer + "\nExact0 = \"" + std::string(255, 'e') + "\"\n");
  char guarded[300];
  std::memset(guarded, 'G', sizeof guarded);
  ASSERT_EQ(core::CfgGetIndexedStr(Path(), "S", "Long", 0, "", guarded), VI_SUCCESS);
  EXPECT_EQ(std::string(guarded), std::string(255, 'n'));
  EXPECT_EQ(guarded[256], 'G');
  EXPECT_EQ(StrAt("S", "Exact", 0, ""), std::string(255, 'e'));
  EXPECT_EQ(StrAt("S", "Missing", 0, longer.c_str()), std::string(255, 'n'));

  // The default may be the output buffer itself.
  char same[256] = "kept";
  ASSERT_EQ(core::CfgGetIndexedStr(Path(), "S", "Missing", 0, same, same), VI_SUCCESS);
  EXPECT_STREQ(same, "kept");
}

TEST_F(ConfigFile, UnreadableFileFailsButLeavesDefault) {
  path_ = testenv::Dir() + "/directory.ini";
  ASSERT_EQ(mkdir(Path(), 0700), 0);  // a directory opens but cannot be read
  ViUInt16 value = 0;
  EXPECT_LT(core::CfgGetU16(Path(), kRsrc, "NumOfResources", 7, &value), 0);
  EXPECT_EQ(value, 7);
  char text[256];
  EXPECT_LT(core::CfgGetIndexedStr(Path(), kRsrc, "Name", 0, "none", text), 0);
  EXPECT_STREQ(text, "none");
  EXPECT_EQ(core::CfgGetU16(nullptr, kRsrc, "NumOfResources", 7, &value), VI_ERROR_INV_PARAMETER);
  EXPECT_EQ(core::CfgGetU16(Path(), kRsrc, "NumOfResources", 7, nullptr), VI_ERROR_INV_PARAMETER);
}

// A file read once and then changed in place, even with its size and its
// modification time kept, is read again.
TEST_F(ConfigFile, EveryChangeOfTheFileIsSeen) {
  const auto settle = [&] {
    const timespec anHourAgo[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, Path(), anHourAgo, 0), 0);
  };
  Write("[ASRL-RSRC-ALIAS]\nNumOfResources = 1\n");
  settle();
  EXPECT_EQ(U16(kRsrc, "NumOfResources", 0), 1);
  Write("[ASRL-RSRC-ALIAS]\nNumOfResources = 2\n");
  settle();
  EXPECT_EQ(U16(kRsrc, "NumOfResources", 0), 2);
  Write("[ASRL-RSRC-ALIAS]\nNumOfResources = 3\n");
  EXPECT_EQ(U16(kRsrc, "NumOfResources", 0), 3);
  std::remove(Path());
  EXPECT_EQ(U16(kRsrc, "NumOfResources", 0), 0);
}

TEST(ConfigPath, FollowsEnvironment) {
  const std::string fits(255 - std::strlen("/tessel/visa.ini"), 'd');
  const std::string xdgFits = "/" + fits.substr(1);
  const std::string xdgTooLong = "/" + fits;
  const std::string confFits(255, 'c');
  const std::string confTooLong(256, 'c');
  struct Case {
    const char* conf;  // nullptr: unset
    const char* xdg;
    const char* home;
    std::string expected;  // empty: VI_ERROR_FILE_ACCESS
  };
  const Case cases[] = {
      {"/etc/visa.ini", "/xdg", "/home/u", "/etc/visa.ini"},
      {nullptr, "/xdg", "/home/u", "/xdg/tessel/visa.ini"},
      {"", "/xdg", "/home/u", "/xdg/tessel/visa.ini"},
      {nullptr, nullptr, "/home/u", "/home/u/.config/tessel/visa.ini"},
      {nullptr, "", "/home/u", "/home/u/.config/tessel/visa.ini"},
      {nullptr, "relative", "/home/u", "/home/u/.config/tessel/visa.ini"},
      {nullptr, xdgFits.c_str(), "/h", xdgFits + "/tessel/visa.ini"},
      {nullptr, xdgTooLong.c_str(), "/h", ""},
      {confFits.c_str(), nullptr, "/h", confFits},
      {confTooLong.c_str(), nullptr, "/h", ""},
  };
  const auto set = [](const char* name, const char* value) {
    value ? setenv(name, value, 1) : unsetenv(name);
  };
  for (const Case& c : cases) {
    set("TESSEL_CONF", c.conf);
    set("XDG_CONFIG_HOME", c.xdg);
    set("HOME", c.home);
    char path[256];
    std::memset(path, 'P', sizeof path);
    const ViStatus status = core::CfgGetFilePath(path);
    const std::string label = c.conf ? c.conf : c.xdg ? c.xdg : "HOME";
    if (c.expected.empty()) {
      EXPECT_EQ(status, VI_ERROR_FILE_ACCESS) << label;
      EXPECT_STREQ(path, "") << label;
    } else {
      EXPECT_EQ(status, VI_SUCCESS) << label;
      EXPECT_EQ(std::string(path), c.expected) << label;
    }
  }
}

}  // namespace
