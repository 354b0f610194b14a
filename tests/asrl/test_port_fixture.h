// A port record with its device object on a simulated device whose peer
// shows what the device was told.
#ifndef TESSEL_TESTS_ASRL_TEST_PORT_FIXTURE_H
#define TESSEL_TESTS_ASRL_TEST_PORT_FIXTURE_H

#include <memory>

#include "platform/port_platform.h"
#include "port/port_entry.h"
#include "port/serial_port.h"
#include "sim_peer.h"
#include "test_config_fixture.h"

class PortTest : public ConfigTest {
 protected:
  static constexpr const char* kDevice = "SIMPORT";
  static constexpr ViUInt32 kUnchanged = 0xFFFFFFFF;

  PortTest() {
    portPlatform.reset(new Win32PortPlatform);
    entry_ = std::make_unique<PortEntry>(3);
  }
  ~PortTest() override {
    entry_.reset();
    portPlatform.reset();
  }

  void Attach(w32sim::DeviceOptions options = {}, const char* name = kDevice) {
    peer_ = w32sim::CreateDevice(name, std::move(options));
    ASSERT_TRUE(peer_);
  }
  ViStatus OpenPort(const char* name = kDevice, ViUInt32 baud = 9600) {
    return OpenWith(3, name, baud, VI_ASRL_PAR_NONE, 8, VI_ASRL_STOP_ONE, 0, 0);
  }
  // The device opened through its port entry with these line settings.
  ViStatus OpenWith(ViUInt16 number, const char* name, ViUInt32 baud, ViUInt16 parity,
                    ViUInt8 dataBits, ViUInt8 stopBits, ViUInt32 inputQueueSize,
                    ViUInt32 outputQueueSize) {
    LineValues wanted;
    wanted.baudRate = baud;
    wanted.parity = parity;
    wanted.dataBits = dataBits;
    wanted.stopBits = stopBits;
    wanted.inputQueueSize = inputQueueSize;
    wanted.outputQueueSize = outputQueueSize;
    return entry().OpenDevice(number, name, wanted);
  }
  // A change of the line settings, reaching the device whatever it changes.
  template <typename Edit>
  ViStatus Change(Edit edit) {
    return entry().Line().Change(port(), LineSettings::Apply::Always, [&](LineValues& next) {
      edit(next);
      return VI_SUCCESS;
    });
  }
  LineValues settings() { return entry().Line().Values(); }
  ViStatus DriveLine(ViUInt32 lineOp) { return entry().Line().DriveLine(port(), lineOp); }
  ViStatus LineState(ViInt32 lineId, ViUInt32* value) {
    return entry().Line().LineState(port(), lineId, value);
  }
  // The port opened on a simulated device that answers as a serial board.
  void OpenOnBoard(w32sim::Board board) {
    w32sim::DeviceOptions options;
    options.board = board;
    Attach(options);
    ASSERT_EQ(OpenPort(), VI_SUCCESS);
  }
  Win32SerialPort& port() { return *entry_->Device(); }
  PortEntry& entry() { return *entry_; }

  std::unique_ptr<w32sim::Peer> peer_;
  std::unique_ptr<PortEntry> entry_;
};

#endif  // TESSEL_TESTS_ASRL_TEST_PORT_FIXTURE_H
