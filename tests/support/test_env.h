// Per-process test environment: a scratch directory that holds this test's
// runtime directory, configuration file and registry overlay, and stands in
// for the user's home and the machine's /etc.
#ifndef TESSEL_TESTS_SUPPORT_TEST_ENV_H
#define TESSEL_TESTS_SUPPORT_TEST_ENV_H

#include <string>

namespace testenv {

// The scratch directory of this test process; removed when it exits.
const std::string& Dir();

// Paths the environment variables TESSEL_CONF, TESSEL_REGISTRY and
// TESSEL_RUNTIME_DIR name for this process.
std::string ConfPath();
std::string RegistryPath();
std::string RuntimeDir();
// What TESSEL_SYSFS_ROOT and TESSEL_DEV_ROOT name unless a test says
// otherwise: a directory that does not exist, a machine without ports.
std::string EmptyMachineDir();

// What HOME, XDG_CONFIG_HOME and TESSEL_ETC_ROOT name: the user's home and
// configuration directory and the machine's /etc, all in the scratch
// directory, so no test reads the real user's or machine's files.
std::string HomeDir();
std::string UserConfigDir();
std::string EtcDir();

// Sets (or, with null, unsets) an environment variable for the object's
// life, then restores what it was.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool wasSet_;
  std::string was_;
};

// Whole-file helpers for fixtures.
void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);

}  // namespace testenv

#endif  // TESSEL_TESTS_SUPPORT_TEST_ENV_H
