// The core's library services pointed at this program's own system layer,
// so that the plug-in's device-setup library is the copy the test drives
// (its registry changes, its made-up machine).  Only "setupapi.dll" loads;
// Refuse() makes it fail to load as a system without it would.
#ifndef TESSEL_TESTS_ASRL_DEVICE_SETUP_IN_PROCESS_H
#define TESSEL_TESTS_ASRL_DEVICE_SETUP_IN_PROCESS_H

#include <atomic>
#include <cstring>

#include "fake_core.h"
#include "w32.h"

namespace setuptest {

inline std::atomic<bool> refused{false};
inline std::atomic<int> loads{0};
inline char module = 0;

inline ViStatus Load(const char* name, VcoreModule* loaded) {
  if (refused || std::strcmp(name, "setupapi.dll") != 0) return VI_ERROR_LIBRARY_NFOUND;
  ++loads;
  *loaded = &module;
  return VI_SUCCESS;
}

inline ViStatus GetProc(VcoreModule, const char* name, VcoreProc* function) {
  const struct {
    const char* name;
    VcoreProc function;
  } functions[] = {
      {"SetupDiGetClassDevsA", reinterpret_cast<VcoreProc>(&w32::SetupDiGetClassDevsA)},
      {"SetupDiDestroyDeviceInfoList",
       reinterpret_cast<VcoreProc>(&w32::SetupDiDestroyDeviceInfoList)},
      {"SetupDiEnumDeviceInfo", reinterpret_cast<VcoreProc>(&w32::SetupDiEnumDeviceInfo)},
      {"SetupDiOpenDevRegKey", reinterpret_cast<VcoreProc>(&w32::SetupDiOpenDevRegKey)},
      {"SetupDiGetDeviceRegistryPropertyA",
       reinterpret_cast<VcoreProc>(&w32::SetupDiGetDeviceRegistryPropertyA)},
  };
  for (const auto& entry : functions) {
    if (std::strcmp(entry.name, name) == 0) {
      *function = entry.function;
      return VI_SUCCESS;
    }
  }
  return VI_ERROR_LIBRARY_NFOUND;
}

inline ViStatus Free(VcoreModule) {
  return VI_SUCCESS;
}

inline void Install(FakeCore& core) {
  refused = false;
  loads = 0;
  core.Override(kVcoreLibLoad, &Load);
  core.Override(kVcoreLibGetProc, &GetProc);
  core.Override(kVcoreLibFree, &Free);
}

}  // namespace setuptest

#endif  // TESSEL_TESTS_ASRL_DEVICE_SETUP_IN_PROCESS_H
