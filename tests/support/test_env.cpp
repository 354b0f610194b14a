#include "test_env.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testenv {

namespace {

std::string MakeDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tessel-test-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

}  // namespace

const std::string& Dir() {
  static const std::string dir = MakeDir();
  return dir;
}

std::string ConfPath() {
  return Dir() + "/visa.ini";
}
std::string RegistryPath() {
  return Dir() + "/registry.txt";
}
std::string RuntimeDir() {
  return Dir() + "/run";
}
std::string EmptyMachineDir() {
  return Dir() + "/no-machine";
}

std::string HomeDir() {
  return Dir() + "/home";
}
std::string UserConfigDir() {
  return HomeDir() + "/.config";
}
std::string EtcDir() {
  return Dir() + "/etc";
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  const char* was = std::getenv(name);
  wasSet_ = was != nullptr;
  if (was) was_ = was;
  value ? setenv(name, value, 1) : unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  wasSet_ ? setenv(name_.c_str(), was_.c_str(), 1) : unsetenv(name_.c_str());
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
