// Libraries a plug-in loads through the core: the names of Windows system
// libraries resolve to the system layer's module beside libvisa.so.  The
// services are called as the plug-in calls them, through the table that
// libvisa.so hands out.
#include <gtest/gtest.h>

#include "frame/vcore.h"

namespace {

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

TEST_F(CoreLibraries, UnknownLibrariesAndBadArgumentsAreRefused) {
  VcoreModule module = nullptr;
  EXPECT_EQ(vcoreLibLoad("no-such-library-anywhere.so", &module), VI_ERROR_LIBRARY_NFOUND);
  EXPECT_EQ(vcoreLibLoad(nullptr, &module), VI_ERROR_USER_BUF);
  EXPECT_EQ(vcoreLibLoad("setupapi.dll", nullptr), VI_ERROR_USER_BUF);
  EXPECT_EQ(vcoreLibFree(nullptr), VI_ERROR_INV_OBJECT);
}

}  // namespace
