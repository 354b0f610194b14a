// The configuration services: the file's path, typed reads and their defaults.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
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

  ViUInt32 Version() {
    ViUInt32 version = 7;
    EXPECT_EQ(core::CfgGetVersion(Path(), &version), VI_SUCCESS);
    return version;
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
    SCOPED_TRACE(testing::Message() << c.text);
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

// What is no configuration file is not read: nothing blocks on a FIFO, reads
// a device without end or parses a huge file.  Look-ups give their defaults
// and standard error says why, once.
TEST_F(ConfigFile, WhatIsNoConfigurationFileIsRefusedUnreadAndNamedOnce) {
  const std::string fifo = testenv::Dir() + "/fifo.ini";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string huge = testenv::Dir() + "/huge.ini";
  testenv::WriteFile(huge, std::string(kWrittenFile) + "; " + std::string(2 << 20, 'x') + "\n");
  struct Case {
    std::string path;
    const char* reason;
  };
  const Case cases[] = {
      {"/dev/zero", "not a regular file"},
      {"/dev/urandom", "not a regular file"},
      {fifo, "not a regular file"},
      {huge, "larger than 1 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    path_ = c.path;
    // In a child: a look-up that blocks or throws ends it instead of the tests.
    const testenv::ChildOutput child = testenv::RunCapturingStderr([&]() noexcept {
      for (int i = 0; i < 3; ++i) {
        ViUInt16 value = 0;
        if (core::CfgGetU16(Path(), kRsrc, "NumOfResources", 7, &value) != VI_ERROR_FILE_ACCESS ||
            value != 7) {
          return 1;
        }
      }
      return 0;
    });
    EXPECT_EQ(child.exitCode, 0) << "1: not refused; -1: blocked or ended by a signal";
    EXPECT_EQ(child.standardError,
              "tessel: configuration file " + c.path + ": " + c.reason + ", ignored\n");
  }
}

// The parse is kept only while the file stays the same: a file rewritten in
// place with the same size, replaced, removed or put back is read again.
TEST_F(ConfigFile, AChangedFileIsReadAgain) {
  const std::string replacement = testenv::Dir() + "/replacement.ini";
  struct Case {
    const char* name;
    std::function<void()> change;
    ViUInt16 expected;
  };
  const Case cases[] = {
      {"rewritten in place", [&] { Write("[S]\nK = 2\n"); }, 2},
      {"replaced",
       [&] {
         testenv::WriteFile(replacement, "[S]\nK = 3\n");
         ASSERT_EQ(std::rename(replacement.c_str(), Path()), 0);
       },
       3},
      {"removed", [&] { ASSERT_EQ(unlink(Path()), 0); }, 0},
      {"put back", [&] { Write("[S]\nK = 4\n"); }, 4},
      {"a longer value", [&] { Write("[S]\nK = 12345\n"); }, 12345},
  };
  Write("[S]\nK = 1\n");
  EXPECT_EQ(U16("S", "K", 0), 1);
  ViUInt32 version = Version();
  EXPECT_NE(version, 0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    EXPECT_EQ(U16("S", "K", 0), c.expected);
    EXPECT_EQ(U16("S", "K", 0), c.expected);
    // What a scan keeps for a version must not outlive the content.
    const ViUInt32 now = Version();
    EXPECT_NE(now, version);
    EXPECT_EQ(now == 0, c.expected == 0) << "no file, no version";
    EXPECT_EQ(Version(), now);
    version = now;
  }
}

// Threads opening sessions at once look keys up while the file is replaced
// under them: each look-up sees the old file or the new one, whole.
TEST_F(ConfigFile, ThreadsLookUpWhileTheFileIsReplaced) {
  const std::string replacement = testenv::Dir() + "/replacement.ini";
  const auto file = [](int n) {
    return "[S]\nA = " + std::to_string(n) + "\nB = " + std::to_string(n) + "\n";
  };
  Write(file(0));
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!done) {
        ViUInt16 a = 0;
        ViUInt16 b = 0;
        core::CfgGetU16(Path(), "S", "A", 999, &a);
        core::CfgGetU16(Path(), "S", "B", 999, &b);
        if (a == 999 || b == 999) ++torn;
      }
    });
  }
  for (int n = 1; n <= 200; ++n) {
    testenv::WriteFile(replacement, file(n));
    ASSERT_EQ(std::rename(replacement.c_str(), Path()), 0);
  }
  done = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(U16("S", "A", 0), 200);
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
    SCOPED_TRACE(testing::Message() << "expecting " << c.expected);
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
