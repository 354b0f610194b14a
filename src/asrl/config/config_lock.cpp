#include "config/config_lock.h"

#include <filesystem>
#include <optional>
#include <string>

#include "config/ini_document.h"
#include "w32_files.h"

ConfigFileLock::ConfigFileLock(const char* path, w32::DWORD waitMs) {
  // Two names of one file share its lock; a file whose links go round in a
  // circle is no file to edit.
  const std::optional<std::string> target = IniTargetPath(path);
  if (!target) {
    error_ = w32::ERROR_PATH_NOT_FOUND;
    return;
  }
  // A user's first record makes the directory the file and its lock go to.
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(*target).parent_path(), ignored);
  handle_ = w32::LockFileByNameA((*target + ".lock").c_str(), waitMs);
  if (!Held()) error_ = w32::GetLastError();
}

ConfigFileLock::~ConfigFileLock() {
  if (Held()) w32::CloseHandle(handle_);
}
