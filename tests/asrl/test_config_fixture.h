// A plug-in whose configuration is this test's own file: the real core reads
// it, and the shared port table is a private one.
#ifndef TESSEL_TESTS_ASRL_TEST_CONFIG_FIXTURE_H
#define TESSEL_TESTS_ASRL_TEST_CONFIG_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/config_records.h"
#include "fake_core.h"
#include "frame/library_entry.h"
#include "frame/plugin_state.h"
#include "frame/vcore.h"
#include "test_env.h"

class ConfigTest : public testing::Test {
 protected:
  ConfigTest() {
    sharedPorts = &table_;
    std::strcpy(configFilePath, testenv::ConfPath().c_str());
    // Scans publish under the plug-in's semaphore.
    if (!plugInSemaphore) vcoreSemCreate(kPlugInSemaphoreName, 1, 1, &plugInSemaphore);
  }
  ~ConfigTest() override { sharedPorts = nullptr; }

  // The configuration file, byte for byte.
  static void WriteConf(const std::string& text) { testenv::WriteFile(testenv::ConfPath(), text); }
  static std::string ReadConf() { return testenv::ReadFile(testenv::ConfPath()); }
  // The alias records, as the core reads them.
  static std::vector<std::string> Aliases() {
    ViUInt16 count = 0;
    vcoreCfgGetU16(configFilePath, aliasSection, "NumAliases", 0, &count);
    std::vector<std::string> aliases;
    for (ViUInt16 i = 0; i < count; ++i) {
      char alias[256];
      vcoreCfgGetIndexedStr(configFilePath, aliasSection, "Alias", i, "", alias);
      aliases.emplace_back(alias);
    }
    return aliases;
  }

  FakeCore core_;
  SharedPortTable table_{};
};

#endif  // TESSEL_TESTS_ASRL_TEST_CONFIG_FIXTURE_H
