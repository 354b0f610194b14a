// Libraries a plug-in loads through the core: the names of Windows system
// libraries resolve to the system layer's module beside libvisa.so.
#include <gtest/gtest.h>

#include "services.h"

namespace {

TEST(CoreLibraries, SystemLibraryNamesResolveToTheSystemLayer) {
  for (const char* name : {"setupapi.dll", "SETUPAPI.DLL", "advapi32.dll"}) {
    VcoreModule module = nullptr;
    ASSERT_EQ(core::LibLoad(name, &module), VI_SUCCESS) << name;
    EXPECT_NE(module, nullptr);
    VcoreProc function = nullptr;
    EXPECT_EQ(core::LibGetProc(module, "NoSuchFunctionAnywhere", &function),
              VI_ERROR_LIBRARY_NFOUND);
    EXPECT_EQ(function, nullptr);
    EXPECT_EQ(core::LibFree(module), VI_SUCCESS);
  }
}

TEST(CoreLibraries, UnknownLibrariesAndBadArgumentsAreRefused) {
  VcoreModule module = nullptr;
  EXPECT_EQ(core::LibLoad("no-such-library-anywhere.so", &module), VI_ERROR_LIBRARY_NFOUND);
  EXPECT_EQ(core::LibLoad(nullptr, &module), VI_ERROR_USER_BUF);
  EXPECT_EQ(core::LibLoad("setupapi.dll", nullptr), VI_ERROR_USER_BUF);
  EXPECT_EQ(core::LibFree(nullptr), VI_ERROR_INV_OBJECT);
}

}  // namespace
