// Libraries a plug-in loads through the core: the names of Windows system
// libraries resolve to the system layer's module in tessel/ beside libvisa.so.  The
// services are called as the plug-in calls them, through the table that
// libvisa.so hands out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "frame/vcore.h"
#include "test_env.h"
#include "w32.h"

namespace {

template <typename Function>
Function Proc(VcoreModule module, const char* name) {
  VcoreProc function = nullptr;
  EXPECT_EQ(vcoreLibGetProc(module, name, &function), VI_SUCCESS) << name;
  return reinterpret_cast<Function>(function);
}

class CoreLibraries : public testing::Test {
 protected:
  void SetUp() override { BindCoreServices(tesselCoreServices()); }
};

TEST_F(CoreLibraries, SystemLibraryNamesResolveToTheSystemLayer) {
  for (const char* name : {"setupapi.dll", "SETUPAPI.DLL", "advapi32.dll"}) {
    VcoreModule module = nullptr;
    ASSERT_EQ(vcoreLibLoad(name, &module), VI_SUCCESS) << name;
    EXPECT_NE(module, nullptr);
    VcoreProc function = nullptr;
    EXPECT_EQ(vcoreLibGetProc(module, "NoSuchFunctionAnywhere", &function),
              VI_ERROR_LIBRARY_NFOUND);
    EXPECT_EQ(function, nullptr);
    EXPECT_EQ(vcoreLibFree(module), VI_SUCCESS);
  }
}

TEST_F(CoreLibraries, TheDeviceSetupLibraryListsThePortsOfTheSystem) {
  // A machine with one onboard UART.
  const std::string sys = testenv::Dir() + "/sys";
  std::filesystem::create_directories(sys + "/class/tty/ttyS0");
  testenv::WriteFile(sys + "/class/tty/ttyS0/dev", "4:99\n");
  testenv::WriteFile(sys + "/class/tty/ttyS0/type", "4\n");
  std::filesystem::create_directory_symlink(".", sys + "/class/tty/ttyS0/device");
  setenv("TESSEL_SYSFS_ROOT", sys.c_str(), 1);
  // Whatever the machine's own console is, it is not this one.
  setenv("TESSEL_PROC_ROOT", testenv::EmptyMachineDir().c_str(), 1);

  VcoreModule module = nullptr;
  ASSERT_EQ(vcoreLibLoad("setupapi.dll", &module), VI_SUCCESS);
  const auto getClassDevs =
      Proc<decltype(&w32::SetupDiGetClassDevsA)>(module, "SetupDiGetClassDevsA");
  const auto destroy =
      Proc<decltype(&w32::SetupDiDestroyDeviceInfoList)>(module, "SetupDiDestroyDeviceInfoList");
  const auto enumerate =
      Proc<decltype(&w32::SetupDiEnumDeviceInfo)>(module, "SetupDiEnumDeviceInfo");
  const auto openKey = Proc<decltype(&w32::SetupDiOpenDevRegKey)>(module, "SetupDiOpenDevRegKey");
  const auto property = Proc<decltype(&w32::SetupDiGetDeviceRegistryPropertyA)>(
      module, "SetupDiGetDeviceRegistryPropertyA");
  ASSERT_TRUE(getClassDevs && destroy && enumerate && openKey && property);

  w32::HDEVINFO list =
      getClassDevs(&w32::GUID_DEVCLASS_PORTS, nullptr, nullptr, w32::DIGCF_PRESENT);
  ASSERT_NE(list, w32::INVALID_HANDLE_VALUE);
  w32::SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  ASSERT_TRUE(enumerate(list, 0, &device));
  char name[64] = {};
  EXPECT_TRUE(property(list, &device, w32::SPDRP_FRIENDLYNAME, nullptr,
                       reinterpret_cast<w32::BYTE*>(name), sizeof name, nullptr));
  EXPECT_STREQ(name, "Serial port (COM1)");
  const w32::HKEY key =
      openKey(list, &device, w32::DICS_FLAG_GLOBAL, 0, w32::DIREG_DEV, w32::KEY_READ);
  EXPECT_NE(key, reinterpret_cast<w32::HKEY>(w32::INVALID_HANDLE_VALUE));
  EXPECT_EQ(w32::RegCloseKey(key), w32::ERROR_SUCCESS);
  EXPECT_FALSE(enumerate(list, 1, &device));
  EXPECT_TRUE(destroy(list));
  EXPECT_EQ(vcoreLibFree(module), VI_SUCCESS);
  setenv("TESSEL_SYSFS_ROOT", testenv::EmptyMachineDir().c_str(), 1);
  unsetenv("TESSEL_PROC_ROOT");
}

TEST_F(CoreLibraries, UnknownLibrariesAndBadArgumentsAreRefused) {
  VcoreModule module = nullptr;
  EXPECT_EQ(vcoreLibLoad("no-such-library-anywhere.so", &module), VI_ERROR_LIBRARY_NFOUND);
  EXPECT_EQ(vcoreLibLoad(nullptr, &module), VI_ERROR_USER_BUF);
  EXPECT_EQ(vcoreLibLoad("setupapi.dll", nullptr), VI_ERROR_USER_BUF);
  EXPECT_EQ(vcoreLibFree(nullptr), VI_ERROR_INV_OBJECT);
}

}  // namespace
