// Searches of made-up machines: placeholders are no ports, USB adapters are
// named by what they are, an adapter keeps its resource wherever it is
// plugged in, and the records a search writes never cost another edit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.h"
#include "config/config_records.h"
#include "config/ini_writer.h"
#include "config/resource_name.h"
#include "device_setup_in_process.h"
#include "fake_system.h"
#include "frame/plugin_state.h"
#include "frame/vcore.h"
#include "platform/port_platform.h"
#include "registry_test_api.h"
#include "test_config_fixture.h"

namespace {

const systest::UsbAdapter kFtdi{"ttyUSB0", "188:0",           "0403", "6001",
                                "A1",      "FT232R USB UART", "FTDI", "ftdi_sio"};
const systest::UsbAdapter kSilabs{"ttyUSB1", "188:1",       "10c4",   "ea60",
                                  "B2",      "CP2102 UART", "Silabs", "cp210x"};
// Two adapters of one kind without serial numbers.
const systest::UsbAdapter kBareA{"ttyUSB0", "188:0", "1a86", "7523", "", "USB Serial", "", "ch341"};
const systest::UsbAdapter kBareB{"ttyUSB1", "188:1", "1a86", "7523", "", "USB Serial", "", "ch341"};

systest::UsbAdapter As(systest::UsbAdapter adapter, const char* kernelName, const char* number) {
  adapter.kernelName = kernelName;
  adapter.number = number;
  return adapter;
}

struct Resource {
  std::string name;
  std::string systemName;
  std::string hardwareId;
  bool operator==(const Resource&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Resource& r) {
  return out << r.name << " " << r.systemName << " " << r.hardwareId;
}

std::vector<Resource> Records() {
  ViUInt16 count = 0;
  ReadRsrcU16("NumOfResources", 0, &count);
  std::vector<Resource> records;
  for (ViUInt16 i = 0; i < count; ++i) {
    char name[256], systemName[256], id[256];
    ReadRsrcIndexedStr("Name", i, "", name);
    ReadRsrcIndexedStr("SystemName", i, "", systemName);
    ReadRsrcIndexedStr("HardwareId", i, "", id);
    records.push_back({name, systemName, id});
  }
  return records;
}

// The tool started with `arguments`; its standard error is a pipe whose read
// end goes to `errors`.
pid_t StartTool(std::vector<std::string> arguments, int* errors) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDERR_FILENO);
  arguments.insert(arguments.begin(), TESSEL_TOOL_PATH);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, TESSEL_TOOL_PATH, &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(ends[1]);
  *errors = ends[0];
  return pid;
}

// What arrives on `fd` until it holds `text` or ends.
std::string ReadUntil(int fd, std::string_view text) {
  std::string read;
  char block[256];
  ssize_t count;
  while (read.find(text) == std::string::npos && (count = ::read(fd, block, sizeof block)) > 0) {
    read.append(block, static_cast<std::size_t>(count));
  }
  return read;
}

// No test here opens a device.
class NoOpenPlatform : public Win32PortPlatform {
 public:
  ViStatus OpenDevice(ViUInt16, const char*, w32::HANDLE*, char*) override {
    ADD_FAILURE() << "a device was opened";
    return VI_ERROR_RSRC_NFOUND;
  }
};

class AdapterSync : public ConfigTest {
 protected:
  AdapterSync() {
    setuptest::Install(core_);
    WriteConf("");
  }

  // A machine with the onboard UART ttyS0, the 31 placeholders the serial
  // driver registers beside it, and the adapters given.
  void Plug(const std::vector<systest::UsbAdapter>& adapters) {
    machine_.reset();
    machine_ = std::make_unique<systest::FakeSystem>();
    machine_->AddUart(0, 4, "4:64");
    for (int i = 1; i < 32; ++i) machine_->AddUart(i, 0, "4:" + std::to_string(64 + i));
    for (const auto& adapter : adapters) machine_->AddUsbAdapter(adapter);
  }

  std::vector<ViUInt16> Search() { return Search(platform_); }
  static std::vector<ViUInt16> Search(PortPlatform& platform) {
    RefreshSlots();
    std::vector<ViUInt16> numbers;
    EXPECT_EQ(platform.SyncResources(numbers), VI_SUCCESS);
    return numbers;
  }

  std::string Description(const char* deviceName) {
    ViUInt16 found = 0;
    ViUInt32 kind = 0, board = 0;
    char description[256];
    platform_.IdentifyHardware(deviceName, &found, &kind, &board, description);
    return description;
  }

  std::unique_ptr<systest::FakeSystem> machine_;
  NoOpenPlatform platform_;
};

TEST_F(AdapterSync, AnOnboardUartAndTwoAdaptersAreThreeResources) {
  Plug({kFtdi, kSilabs});
  EXPECT_EQ(Search(), (std::vector<ViUInt16>{1, 2, 3}));
  EXPECT_EQ(Records(), (std::vector<Resource>{
                           {"ASRL1::INSTR", "COM1", ""},
                           {"ASRL2::INSTR", "ttyUSB0", "USB\\VID_0403&PID_6001\\A1"},
                           {"ASRL3::INSTR", "ttyUSB1", "USB\\VID_10C4&PID_EA60\\B2"},
                       }));
  EXPECT_EQ(Description("ttyUSB0"), "ttyUSB0 - FT232R USB UART");
  EXPECT_EQ(Description("COM1"), "COM1 - Serial port");
  // Found once, a port keeps its number.
  EXPECT_EQ(Search(), (std::vector<ViUInt16>{1, 2, 3}));
  EXPECT_EQ(Records().size(), 3u);
}

TEST_F(AdapterSync, SwappedAdaptersKeepTheirNumbersAndSettings) {
  Plug({kFtdi, kSilabs});
  ASSERT_EQ(Search(), (std::vector<ViUInt16>{1, 2, 3}));
  iniSetIndexedU32(configFilePath, resourceSection, "BaudRate", 1, 115200);
  ASSERT_TRUE(iniCommit(configFilePath));

  Plug({As(kSilabs, "ttyUSB0", "188:0"), As(kFtdi, "ttyUSB1", "188:1")});
  EXPECT_EQ(Search(), (std::vector<ViUInt16>{1, 2, 3}));
  EXPECT_EQ(Records(), (std::vector<Resource>{
                           {"ASRL1::INSTR", "COM1", ""},
                           {"ASRL2::INSTR", "ttyUSB1", "USB\\VID_0403&PID_6001\\A1"},
                           {"ASRL3::INSTR", "ttyUSB0", "USB\\VID_10C4&PID_EA60\\B2"},
                       }));
  // ASRL2 opens the FTDI adapter's port, with the settings made for it.
  RefreshSlots();
  char systemName[256];
  ASSERT_EQ(GetConfiguredSystemName(2, systemName), VI_SUCCESS);
  EXPECT_STREQ(systemName, "ttyUSB1");
  ViUInt32 baud = 0;
  ViUInt16 dataBits, stopBits, parity, flow;
  ASSERT_EQ(GetConfiguredLineSettings(2, &baud, &dataBits, &stopBits, &parity, &flow), VI_SUCCESS);
  EXPECT_EQ(baud, 115200u);

  const std::string before = testenv::ReadFile(testenv::ConfPath());
  EXPECT_EQ(Search(), (std::vector<ViUInt16>{1, 2, 3}));
  EXPECT_EQ(testenv::ReadFile(testenv::ConfPath()), before);
}

TEST_F(AdapterSync, UnpluggedAdaptersDropOutAndNewOnesAppear) {
  Plug({kFtdi, kSilabs});
  ASSERT_EQ(Search(), (std::vector<ViUInt16>{1, 2, 3}));

  // The FTDI adapter goes; an adapter without a serial number comes on its
  // old name, and does not take its record.
  Plug({As(kBareA, "ttyUSB0", "188:0"), kSilabs});
  EXPECT_EQ(Search(), (std::vector<ViUInt16>{1, 3, 4}));
  const std::vector<Resource> records = Records();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[1], (Resource{"ASRL2::INSTR", "ttyUSB0", "USB\\VID_0403&PID_6001\\A1"}));
  EXPECT_EQ(records[3], (Resource{"ASRL4::INSTR", "ttyUSB0", ""}));

  // Back in another socket, under another name.
  Plug({As(kBareA, "ttyUSB0", "188:0"), kSilabs, As(kFtdi, "ttyUSB2", "188:2")});
  EXPECT_EQ(Search(), (std::vector<ViUInt16>{1, 2, 3, 4}));
  EXPECT_EQ(Records()[1].systemName, "ttyUSB2");
  EXPECT_EQ(Records().size(), 4u);
}

TEST_F(AdapterSync, AdaptersWithoutSerialNumbersGoByTheirNames) {
  Plug({kBareA, kBareB});
  ASSERT_EQ(Search(), (std::vector<ViUInt16>{1, 2, 3}));
  Plug({As(kBareB, "ttyUSB0", "188:0"), As(kBareA, "ttyUSB1", "188:1")});
  EXPECT_EQ(Search(), (std::vector<ViUInt16>{1, 2, 3}));
  EXPECT_EQ(Records(), (std::vector<Resource>{
                           {"ASRL1::INSTR", "COM1", ""},
                           {"ASRL2::INSTR", "ttyUSB0", ""},
                           {"ASRL3::INSTR", "ttyUSB1", ""},
                       }));
}

// Without the device-setup library no adapter is told from another: the
// records go by their names, as they would with adapters of no identity.
TEST_F(AdapterSync, WithoutDeviceSetupRecordsGoByName) {
  Plug({kFtdi, kSilabs});
  ASSERT_EQ(Search(), (std::vector<ViUInt16>{1, 2, 3}));
  setuptest::refused = true;
  Plug({As(kSilabs, "ttyUSB0", "188:0"), As(kFtdi, "ttyUSB1", "188:1")});
  NoOpenPlatform withoutSetup;
  EXPECT_EQ(Search(withoutSetup), (std::vector<ViUInt16>{1, 2, 3}));
  EXPECT_EQ(Records()[1].systemName, "ttyUSB0");
}

// An alias of a port's system name stands for its resource, and so moves
// with the record: under the old name it would open whatever port has it now.
TEST_F(AdapterSync, TheAliasOfASystemNameMovesWithItsRecord) {
  Plug({kFtdi, kSilabs});
  ASSERT_EQ(Search(), (std::vector<ViUInt16>{1, 2, 3}));
  iniSetIndexedString(configFilePath, aliasSection, "Alias", 3, "'bench-dmm','ASRL2::INSTR'");
  iniSetU16(configFilePath, aliasSection, "NumAliases", 4);
  ASSERT_TRUE(iniCommit(configFilePath));
  Plug({As(kSilabs, "ttyUSB0", "188:0"), As(kFtdi, "ttyUSB1", "188:1")});
  ASSERT_EQ(Search(), (std::vector<ViUInt16>{1, 2, 3}));
  EXPECT_EQ(Aliases(),
            (std::vector<std::string>{"'COM1','ASRL1::INSTR'", "'ttyUSB1','ASRL2::INSTR'",
                                      "'ttyUSB0','ASRL3::INSTR'", "'bench-dmm','ASRL2::INSTR'"}));
}

// The tool edits the file while a search's record is between its load and its
// save: the tool waits for the search, and says so, instead of writing a file
// that the search then replaces with one made from the content before.
TEST_F(AdapterSync, AnEditOfTheToolWaitsForTheRecordASearchIsWriting) {
  Plug({});
  pid_t tool = -1;
  int toolErrors = -1;
  std::string told;
  IniSetBeforeSaveHook([&] {
    if (tool != -1) return;
    tool = StartTool({"config", "alias", "bench-dmm", "ASRL7::INSTR"}, &toolErrors);
    // The tool has either made its edit or waits for this one.
    told = ReadUntil(toolErrors, "waiting");
  });
  EXPECT_EQ(Search(), (std::vector<ViUInt16>{1}));
  IniSetBeforeSaveHook({});
  ASSERT_GT(tool, 0);
  testenv::ChildGuard guard(tool);
  EXPECT_EQ(testenv::WaitExit(tool), 0);
  close(toolErrors);
  EXPECT_NE(told.find("waiting for another process to finish changing"), std::string::npos) << told;
  EXPECT_EQ(Records(), (std::vector<Resource>{{"ASRL1::INSTR", "COM1", ""}}));
  EXPECT_EQ(Aliases(),
            (std::vector<std::string>{"'COM1','ASRL1::INSTR'", "'bench-dmm','ASRL7::INSTR'"}));
}

}  // namespace
