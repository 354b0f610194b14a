// The plug-in started over the fake core as the core's attach starts it, and
// torn down after the test while the core is still bound.
#ifndef TESSEL_TESTS_ASRL_TEST_PLUGIN_FIXTURE_H
#define TESSEL_TESTS_ASRL_TEST_PLUGIN_FIXTURE_H

#include <gtest/gtest.h>

#include "fake_core.h"
#include "frame/library_entry.h"

class PluginTest : public testing::Test {
 protected:
  PluginTest() { EXPECT_EQ(StartUp(&moduleAnchor_), VI_SUCCESS); }
  ~PluginTest() override { ::TearDown(0); }

  FakeCore core_;

 private:
  char moduleAnchor_ = 0;  // stands for the module's handle
};

#endif  // TESSEL_TESTS_ASRL_TEST_PLUGIN_FIXTURE_H
