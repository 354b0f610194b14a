// Per-process test environment: a scratch directory that holds this test's
// runtime directory, configuration file and registry overlay.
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

// Whole-file helpers for fixtures.
void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);

}  // namespace testenv

#endif  // TESSEL_TESTS_SUPPORT_TEST_ENV_H
