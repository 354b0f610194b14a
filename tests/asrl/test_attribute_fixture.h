// A serial session on a simulated COM3, opened through the resource
// manager's viOpen and driven through the session entry points, with the
// core's access guard replaced by one that counts its uses.
#ifndef TESSEL_TESTS_ASRL_TEST_ATTRIBUTE_FIXTURE_H
#define TESSEL_TESTS_ASRL_TEST_ATTRIBUTE_FIXTURE_H

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "frame/entry_points.h"
#include "port/port_entry.h"
#include "resources/resource_manager_ops.h"
#include "session/serial_instr_sesn.h"
#include "sim_peer.h"
#include "test_plugin_fixture.h"

namespace attrtest {

inline int guardEntries = 0;
inline int guardExits = 0;
inline ViStatus guardRefusal = VI_SUCCESS;

inline ViStatus CountingAccessBegin(CoreSessionRecord*, ViUInt16* token) {
  if (guardRefusal < VI_SUCCESS) return guardRefusal;
  ++guardEntries;
  *token = 1;
  return VI_SUCCESS;
}

inline ViStatus CountingAccessEnd(CoreSessionRecord*, ViUInt16 token) {
  if (token != 0) ++guardExits;
  return VI_SUCCESS;
}

}  // namespace attrtest

class SerialSessionTest : public PluginTest {
 protected:
  SerialSessionTest() {
    core_.Override(kVcoreSesnAccessBegin, attrtest::CountingAccessBegin);
    core_.Override(kVcoreSesnAccessEnd, attrtest::CountingAccessEnd);
  }
  ~SerialSessionTest() override {
    for (CoreSessionRecord* vi : {second_, vi_}) {
      if (vi && vi->sessionObject) entry::viClose(vi);
    }
    peer_.reset();
  }

  void Open(w32sim::DeviceOptions options = {}) {
    peer_ = w32sim::CreateDevice("COM3", std::move(options));
    ASSERT_TRUE(peer_);
    vi_ = core_.NewSession(3);
    ASSERT_EQ(rsrc::viOpen(nullptr, "ASRL3::INSTR", VI_NULL, 0, vi_), VI_SUCCESS);
  }
  CoreSessionRecord* OpenSecond() {
    second_ = core_.NewSession(3);
    EXPECT_EQ(rsrc::viOpen(nullptr, "ASRL3::INSTR", VI_NULL, 0, second_), VI_SUCCESS);
    return second_;
  }

  SerialInstrSesn& session() { return *static_cast<SerialInstrSesn*>(vi_->sessionObject); }
  PortEntry& port() { return *session().portEntry; }

  ViStatus Set(ViAttr attribute, ViAttrState value) {
    return entry::viSetAttribute(vi_, attribute, value);
  }
  // The attribute's value; the location's bytes beyond `width` must stay as
  // they were.
  ViUInt32 Get(ViAttr attribute, int width, CoreSessionRecord* vi = nullptr) {
    std::array<ViByte, 8> raw;
    raw.fill(0xA5);
    EXPECT_EQ(entry::viGetAttribute(vi ? vi : vi_, attribute, raw.data()), VI_SUCCESS);
    for (int i = width; i < 8; ++i) EXPECT_EQ(raw[i], 0xA5) << "byte " << i << " written";
    ViUInt32 value = 0;
    std::memcpy(&value, raw.data(), width);
    return value;
  }
  ViInt16 GetState(ViAttr attribute) { return static_cast<ViInt16>(Get(attribute, 2)); }
  std::string GetString(ViAttr attribute) {
    char text[256];
    EXPECT_EQ(entry::viGetAttribute(vi_, attribute, text), VI_SUCCESS);
    return text;
  }
  void ResetGuardCounts() { attrtest::guardEntries = attrtest::guardExits = 0; }

  std::unique_ptr<w32sim::Peer> peer_;
  CoreSessionRecord* vi_ = nullptr;
  CoreSessionRecord* second_ = nullptr;
};

#endif  // TESSEL_TESTS_ASRL_TEST_ATTRIBUTE_FIXTURE_H
