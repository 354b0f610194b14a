// A public call's look at the configuration file.  The first look-up of a
// call checks the file (a stat, and a read when it changed); the call's later
// look-ups use what that check found.  So a call reads one version of the
// file, however another process rewrites it meanwhile, and a scan of many
// records checks the file once instead of once per key.  A change the call
// itself makes to the file (CfgChanged) has the next look-up check again.
#ifndef TESSEL_CORE_CONFIG_LOOK_H
#define TESSEL_CORE_CONFIG_LOOK_H

#include <memory>
#include <string>

#include "visa.h"

namespace core {

class IniFile;

class CallConfigLook {
 public:
  CallConfigLook();
  ~CallConfigLook();
  CallConfigLook(const CallConfigLook&) = delete;
  CallConfigLook& operator=(const CallConfigLook&) = delete;

  // The innermost call in progress on this thread, or null.
  static CallConfigLook* Current();
  // Every call in progress on this thread checks the file again.
  static void ForgetAll();

  bool taken = false;  // path, ini and status hold a check's outcome
  std::string path;
  std::shared_ptr<const IniFile> ini;  // null: no such file, or refused
  ViStatus status = VI_SUCCESS;

 private:
  CallConfigLook* outer_;
};

}  // namespace core

#endif  // TESSEL_CORE_CONFIG_LOOK_H
