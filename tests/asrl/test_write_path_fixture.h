// A port opened on a simulated device, as the first session on it would
// open it, for the tests of the session transfers.
#ifndef TESSEL_TESTS_ASRL_TEST_WRITE_PATH_FIXTURE_H
#define TESSEL_TESTS_ASRL_TEST_WRITE_PATH_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "port/port_entry.h"
#include "port/serial_port.h"
#include "session/port_operations.h"
#include "session/port_pause.h"
#include "session/session_io_settings.h"
#include "sim_peer.h"
#include "test_plugin_fixture.h"

class PortIo : public PluginTest {
 protected:
  static constexpr ViUInt16 kPort = 7;

  explicit PortIo(w32sim::DeviceOptions options = {}) {
    peer_ = w32sim::CreateDevice("COM7", std::move(options));
    port_ = std::make_unique<PortEntry>(kPort);
    EXPECT_EQ(port_->OpenPort(kPort, VI_NULL), VI_SUCCESS);
    settings_.timeoutMs = 2000;
  }
  // The settings of one call, with a budget of their time-out from now:
  // threads that share settings_ each make their own.
  static SessionIoSettings CallOf(const SessionIoSettings& settings) {
    SessionIoSettings call = settings;
    call.budget = CallBudget(settings.timeoutMs);
    return call;
  }

  ViStatus Write(std::string_view bytes, ViUInt32* count, ViUInt16 omitTermChar = 0) {
    return session::Write(*port_, CallOf(settings_), reinterpret_cast<const ViByte*>(bytes.data()),
                          static_cast<ViUInt32>(bytes.size()), count, omitTermChar);
  }

  // Reads up to `count` bytes; *bytes receives what was delivered.
  ViStatus Read(ViUInt32 count, std::string* bytes) {
    std::string buffer(count, '\0');
    ViUInt32 delivered = 0xDEADBEEF;
    const ViStatus status = session::Read(
        *port_, CallOf(settings_), reinterpret_cast<ViByte*>(buffer.data()), count, &delivered);
    EXPECT_LE(delivered, count);
    buffer.resize(delivered <= count ? delivered : 0);
    *bytes = buffer;
    return status;
  }

  void SetDataBits(ViUInt16 bits) {
    ASSERT_EQ(port_->Line().Change(*port_->Device(), LineSettings::Apply::Always,
                                   [&](LineValues& next) {
                                     next.dataBits = static_cast<ViUInt8>(bits);
                                     return VI_SUCCESS;
                                   }),
              VI_SUCCESS);
  }

  ViStatus SetFlowControl(ViUInt16 flow) {
    return port_->Line().Change(*port_->Device(), LineSettings::Apply::Always,
                                [&](LineValues& next) {
                                  next.flowControl = flow;
                                  return VI_SUCCESS;
                                });
  }

  // What viTerminate does to the port's transfers.
  void RequestAbort() { session::AbortIo(*port_); }

  std::unique_ptr<w32sim::Peer> peer_;
  std::unique_ptr<PortEntry> port_;
  SessionIoSettings settings_;
};

#endif  // TESSEL_TESTS_ASRL_TEST_WRITE_PATH_FIXTURE_H
