// The system's device-setup library, loaded through the core the first time
// it is needed and kept until the platform object goes.
#ifndef TESSEL_ASRL_PLATFORM_DEVICE_SETUP_LIBRARY_H
#define TESSEL_ASRL_PLATFORM_DEVICE_SETUP_LIBRARY_H

#include "plugin_abi.h"
#include "w32.h"
#include "w32_setup.h"

class DeviceSetupLibrary {
 public:
  DeviceSetupLibrary() = default;
  ~DeviceSetupLibrary();
  DeviceSetupLibrary(const DeviceSetupLibrary&) = delete;
  DeviceSetupLibrary& operator=(const DeviceSetupLibrary&) = delete;

  // Loads the library and looks up its five functions, unless that is done;
  // a failure leaves it unloaded, to be tried again by the next call.
  ViStatus Load();

  decltype(&w32::SetupDiGetClassDevsA) getClassDevs = nullptr;
  decltype(&w32::SetupDiDestroyDeviceInfoList) destroyDeviceInfoList = nullptr;
  decltype(&w32::SetupDiEnumDeviceInfo) enumDeviceInfo = nullptr;
  decltype(&w32::SetupDiOpenDevRegKey) openDevRegKey = nullptr;
  decltype(&w32::SetupDiGetDeviceRegistryPropertyA) getDeviceRegistryProperty = nullptr;

 private:
  void Unload();

  VcoreModule setupLibrary = nullptr;
};

#endif  // TESSEL_ASRL_PLATFORM_DEVICE_SETUP_LIBRARY_H
