// The exclusion of the edits of one configuration file.  Every
// read-modify-write of the file, the record writer's and the tool's alike,
// holds it from before it reads what it will change until the new file is in
// place, so that no edit is made from content another edit is replacing.  It
// excludes every process of every user that edits the file.
//
// The lock is a file of its own beside the configuration file's target (the
// file a link names), "visa.ini.lock" for "visa.ini": the configuration file
// itself is replaced at every save, so a lock on it would not outlive the
// edit.
#ifndef TESSEL_ASRL_CONFIG_CONFIG_LOCK_H
#define TESSEL_ASRL_CONFIG_CONFIG_LOCK_H

#include "w32.h"

class ConfigFileLock {
 public:
  // Waits up to waitMs for the edits of the configuration file `path` that
  // other holders make.
  ConfigFileLock(const char* path, w32::DWORD waitMs);
  ~ConfigFileLock();
  ConfigFileLock(const ConfigFileLock&) = delete;
  ConfigFileLock& operator=(const ConfigFileLock&) = delete;

  bool Held() const { return handle_ != w32::INVALID_HANDLE_VALUE; }
  // Not held because another edit went on for longer than the wait.
  bool Busy() const { return !Held() && error_ == w32::ERROR_TIMEOUT; }

 private:
  w32::HANDLE handle_ = w32::INVALID_HANDLE_VALUE;
  w32::DWORD error_ = w32::ERROR_SUCCESS;
};

#endif  // TESSEL_ASRL_CONFIG_CONFIG_LOCK_H
