// The per-process test environment on Windows: a fresh directory under the
// system's temporary directory (test_env.h).
#include "test_env.h"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace testenv {

namespace {

std::string MakeDir() {
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (unsigned attempt = 0; attempt < 1000; ++attempt) {
    const std::filesystem::path dir =
        base /
        ("tessel-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(attempt));
    if (std::filesystem::create_directory(dir)) return dir.string();
  }
  throw std::runtime_error("cannot make a test directory");
}

}  // namespace

const std::string& Dir() {
  static const std::string dir = MakeDir();
  return dir;
}

std::string ConfPath() {
  return Dir() + "\\visa.ini";
}
std::string RegistryPath() {
  return Dir() + "\\registry.txt";
}
std::string RuntimeDir() {
  return Dir() + "\\run";
}
std::string EmptyMachineDir() {
  return Dir() + "\\no-machine";
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace testenv
