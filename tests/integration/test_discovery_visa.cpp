// Searching through the library: the resources a configuration and the
// system's ports give, attribute expressions, and a made-up machine whose
// USB adapter names itself in the session's instance name.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "fake_system.h"
#include "pty_responder.h"
#include "test_env.h"
#include "visa.h"

namespace {

// Every name the search gives, in order; empty when it finds nothing.
std::vector<std::string> FindAll(ViSession rm, const char* expression,
                                 ViStatus expected = VI_SUCCESS) {
  ViFindList list = VI_NULL;
  ViUInt32 count = 0;
  char name[VI_FIND_BUFLEN] = {};
  // Checked with EXPECT, not ASSERT, because an ASSERT can only stand in a function that returns
  // void, and this one returns the names.
  EXPECT_EQ(viFindRsrc(rm, expression, &list, &count, name), expected) << expression;
  std::vector<std::string> names;
  // After any other status there is no list to walk or close and no first name, so the function
  // stops here with an empty vector.
  if (expected != VI_SUCCESS) return names;
  // viFindRsrc itself hands out the first match in `name`; viFindNext gives only the second and
  // later ones. Without this line the first resource would be lost.
  names.emplace_back(name);
  while (viFindNext(list, name) == VI_SUCCESS) names.emplace_back(name);
  // The count covers the first match too, so it must equal the whole vector: two ports give one
  // name from viFindRsrc, one from viFindNext, and a count of 2.
  EXPECT_EQ(names.size(), count);
  viClose(list);
  return names;
}

// Opens the resource just long enough to read its interface name, so the port must be one that can
// really be opened, such as a pty or a simulated device.
std::string InstanceName(ViSession rm, const char* resource) {
  ViSession vi = VI_NULL;
  EXPECT_EQ(viOpen(rm, resource, VI_NULL, 0, &vi), VI_SUCCESS) << resource;
  char name[256] = {};
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_INTF_INST_NAME, name), VI_SUCCESS);
  viClose(vi);
  return name;
}

// The resource manager opens at the first call of Rm(), not in SetUp, so that a test can write its
// configuration and registry files before the library starts. Later calls reuse the same session,
// which lets a test search again within one run of the library.
class Search : public testing::Test {
 protected:
  void TearDown() override {
    // A test that stops before its first Rm() leaves the handle null, and then there is nothing to
    // close.
    if (rm_ != VI_NULL) viClose(rm_);
  }
  ViSession Rm() {
    if (rm_ == VI_NULL) {
      EXPECT_EQ(viOpenDefaultRM(&rm_), VI_SUCCESS);
    }
    return rm_;
  }

  PtyPort pty_;
  ViSession rm_ = VI_NULL;
};

// The pty is a fixed record's port; the simulated device is a port of the
// device map, through a mapping of its name.
TEST_F(Search, ListsAFixedRecordsPtyAndAMappedSimulatedDevice) {
  // The slave path goes into the configuration below, so the test ends here if no pty could be
  // made.
  ASSERT_TRUE(pty_.Ok());
  testenv::WriteFile(testenv::ConfPath(),
                     "[ASRL-RSRC-ALIAS]\nNumOfResources = 1\nName0 = \"ASRL5::INSTR\"\n"
                     "SystemName0 = \"" +
                         pty_.SlavePath() + "\"\nStatic0 = 1\n");
  // The doubled backslashes survive into the file, where the value name reads \\Device\\Sim0. The
  // last section turns the port name SIMDEV into the built-in loopback simulation.
  testenv::WriteFile(testenv::RegistryPath(),
                     "[HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n"
                     "\"\\\\Device\\\\Sim0\"=\"SIMDEV\"\n"
                     "[HKLM\\HARDWARE\\DEVICEMAP\\PARALLEL PORTS]\n"
                     "[HKLM\\SOFTWARE\\Tessel\\Ports]\n"
                     "\"SIMDEV\"=\"sim:loopback\"\n");
  // The fixed record holds ASRL5, and the new port takes ASRL1. The result goes by port number,
  // not by record: ASRL5 is record 0 in the file, yet it comes second.
  EXPECT_EQ(FindAll(Rm(), "?*INSTR"), (std::vector<std::string>{"ASRL1::INSTR", "ASRL5::INSTR"}));
  EXPECT_EQ(FindAll(Rm(), "ASRL5?*INSTR{VI_ATTR_ASRL_DATA_BITS == 8}"),
            (std::vector<std::string>{"ASRL5::INSTR"}));
  // Both ports have 9600 baud here, so the same expression with 19200 must leave none of them.
  EXPECT_EQ(FindAll(Rm(), "ASRL?*INSTR{VI_ATTR_ASRL_BAUD == 9600}"),
            (std::vector<std::string>{"ASRL1::INSTR", "ASRL5::INSTR"}));
  // With a failure expected, FindAll only checks the status; its empty result is not needed.
  FindAll(Rm(), "ASRL?*INSTR{VI_ATTR_ASRL_BAUD == 19200}", VI_ERROR_RSRC_NFOUND);
  FindAll(Rm(), "GPIB?*INSTR", VI_ERROR_RSRC_NFOUND);
  EXPECT_EQ(InstanceName(Rm(), "ASRL1::INSTR"), "ASRL1  (SIMDEV)");

  // The device map's port got a record and an alias; the fixed one kept its own.
  const std::string conf = testenv::ReadFile(testenv::ConfPath());
  // Record 0 belongs to the fixed port, so the port found by the search goes into record 1.
  EXPECT_NE(conf.find("SystemName1 = \"SIMDEV\""), std::string::npos) << conf;
  // Aliases are counted apart from records: the port in record 1 gets alias 0, as the fixed record
  // came without one.
  EXPECT_NE(conf.find("Alias0 = \"'SIMDEV','ASRL1::INSTR'\""), std::string::npos) << conf;
  // The count written above was 1; the search raises it by the one new port.
  EXPECT_NE(conf.find("NumOfResources = 2"), std::string::npos) << conf;
}

// A search that records several new ports reads back each record and alias
// it wrote before it writes the next: none overwrites another.
TEST_F(Search, NewPortsFoundInOneSearchEachKeepTheirRecordAndAlias) {
  // No configuration is written here, so the numbers expected below start from nothing: record 0
  // and alias 0 for SIMA, record 1 and alias 1 for SIMB.
  testenv::WriteFile(testenv::RegistryPath(),
                     "[HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n"
                     "\"\\\\Device\\\\Sim0\"=\"SIMA\"\n"
                     "\"\\\\Device\\\\Sim1\"=\"SIMB\"\n"
                     "[HKLM\\HARDWARE\\DEVICEMAP\\PARALLEL PORTS]\n"
                     "[HKLM\\SOFTWARE\\Tessel\\Ports]\n"
                     "\"SIMA\"=\"sim:loopback\"\n"
                     "\"SIMB\"=\"sim:loopback\"\n");
  EXPECT_EQ(FindAll(Rm(), "ASRL?*INSTR{VI_ATTR_ASRL_BAUD == 9600}"),
            (std::vector<std::string>{"ASRL1::INSTR", "ASRL2::INSTR"}));
  const std::string conf = testenv::ReadFile(testenv::ConfPath());
  // Both counts and both pairs are looked for: if the second port were written over the first, the
  // lines with index 0 would name SIMB or a count would stay at 1.
  for (const char* line :
       {"NumOfResources = 2", "NumAliases = 2", "SystemName0 = \"SIMA\"", "SystemName1 = \"SIMB\"",
        "Alias0 = \"'SIMA','ASRL1::INSTR'\"", "Alias1 = \"'SIMB','ASRL2::INSTR'\""}) {
    EXPECT_NE(conf.find(line), std::string::npos) << line << "\n" << conf;
  }
}

// An onboard UART and the placeholders beside it, and the adapters given.
std::unique_ptr<systest::FakeSystem> Machine(const std::vector<systest::UsbAdapter>& adapters) {
  // The caller owns the machine and must keep it alive for as long as the library is to see it.
  auto machine = std::make_unique<systest::FakeSystem>();
  // The driver table is the real one of the system the test runs on; only the ports and adapters
  // are made up.
  machine->SetTtyDrivers(testenv::ReadFile("/proc/tty/drivers"));
  // The second argument tells the real UART, with 4, from the placeholders in the loop, with 0.
  machine->AddUart(0, 4, "4:64");
  // The device numbers go on from the first UART's: port 1 is 4:65, and port 31 is 4:95.
  for (int i = 1; i < 32; ++i) machine->AddUart(i, 0, "4:" + std::to_string(64 + i));
  for (const auto& adapter : adapters) machine->AddUsbAdapter(adapter);
  return machine;
}

const systest::UsbAdapter kFtdi{"ttyUSB0", "188:0",           "0403", "6001",
                                "A1",      "FT232R USB UART", "FTDI", "ftdi_sio"};
// The product text "CP2102 USB to UART" is what the instance name of this port must show after its
// device name.
const systest::UsbAdapter kSilabs{"ttyUSB1", "188:1", "10c4", "ea60", "B2", "CP2102 USB to UART",
                                  "Silabs",  "cp210x"};
const systest::UsbAdapter kAcm{"ttyACM0", "166:0",   "2341",    "0043", "C3",
                               "Uno",     "Arduino", "cdc_acm", 2,      false};

TEST_F(Search, AUsbAdapterNamesItselfAndPlaceholdersAreNoPorts) {
  ASSERT_TRUE(pty_.Ok());
  // One UART, 31 placeholders and two adapters make 34 entries, of which only three may be listed.
  auto machine = Machine({kFtdi, kSilabs});
  // Only ttyUSB1 is led to the pty, because it is the one port this test opens; the others are
  // just listed.
  testenv::WriteFile(testenv::RegistryPath(),
                     "[HKLM\\SOFTWARE\\Tessel\\Ports]\n\"ttyUSB1\"=\"" + pty_.SlavePath() + "\"\n");
  EXPECT_EQ(FindAll(Rm(), "?*INSTR"),
            (std::vector<std::string>{"ASRL1::INSTR", "ASRL2::INSTR", "ASRL3::INSTR"}));
  // The number ASRL3 belongs to ttyUSB1 from here on, which the search after the change of
  // adapters relies on.
  EXPECT_EQ(InstanceName(Rm(), "ASRL3::INSTR"), "ASRL3  (ttyUSB1 - CP2102 USB to UART)");
  // A second search with nothing changed must give the same three numbers, not new ones for ports
  // already recorded.
  EXPECT_EQ(FindAll(Rm(), "?*INSTR"),
            (std::vector<std::string>{"ASRL1::INSTR", "ASRL2::INSTR", "ASRL3::INSTR"}));

  // While the program runs, an adapter comes and another goes.
  machine.reset();
  // The first machine is gone before this line. A plain assignment would build the new one before
  // destroying the old, and for a moment both would exist.
  machine = Machine({kSilabs, kAcm});
  // ttyUSB0 is gone and ASRL2 with it, ttyUSB1 keeps ASRL3, and the new ttyACM0 gets ASRL4: the
  // number of the absent adapter is not handed out again.
  EXPECT_EQ(FindAll(Rm(), "?*INSTR"),
            (std::vector<std::string>{"ASRL1::INSTR", "ASRL3::INSTR", "ASRL4::INSTR"}));
}

// Most virtual machines: the only UART is the console, so no port is found,
// and a fixed record's device is listed all the same.
TEST_F(Search, AFixedRecordIsListedOnAMachineWhoseOnlyUartIsTheConsole) {
  ASSERT_TRUE(pty_.Ok());
  auto machine = Machine({});
  machine->SetConsoles("ttyS0", {"ttyS0                -W- (EC p a)    4:64"});
  testenv::WriteFile(testenv::ConfPath(),
                     "[ASRL-RSRC-ALIAS]\nNumOfResources = 1\nName0 = \"ASRL5::INSTR\"\n"
                     "SystemName0 = \"" +
                         pty_.SlavePath() + "\"\nStatic0 = 1\n");
  EXPECT_EQ(FindAll(Rm(), "?*INSTR"), std::vector<std::string>{"ASRL5::INSTR"});
  pty_.CloseMaster();
  FindAll(Rm(), "?*INSTR", VI_ERROR_RSRC_NFOUND);
}

// Searches of several threads and processes at once add each new port's
// record once: the configuration changes under the plug-in's semaphore.
TEST(ConcurrentSearch, EveryPortGetsOneRecord) {
  const std::vector<std::string> ports = {"PORTA", "PORTB", "PORTC", "PORTD", "PORTE", "PORTF"};
  std::string overlay = "[HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n";
  for (const std::string& port : ports) {
    overlay += "\"\\\\Device\\\\" + port + "\"=\"" + port + "\"\n";
  }
  // The registry file is complete before any thread or child starts, so the configuration is the
  // only file that changes during the searches.
  testenv::WriteFile(testenv::RegistryPath(),
                     overlay + "[HKLM\\HARDWARE\\DEVICEMAP\\PARALLEL PORTS]\n");
  // Gives the number of searches that went wrong, so 0 means success. It is at most 20, which also
  // fits the exit status of a child process.
  const auto searchRepeatedly = [&ports] {
    ViSession rm = VI_NULL;
    if (viOpenDefaultRM(&rm) < VI_SUCCESS) return 1;
    int wrong = 0;
    for (int i = 0; i < 20; ++i) {
      ViFindList list = VI_NULL;
      ViUInt32 count = 0;
      char first[VI_FIND_BUFLEN];
      // The count is looked at only after a successful search. Every search must see all six
      // ports, whichever thread or process is adding records at that time.
      if (viFindRsrc(rm, "?*INSTR", &list, &count, first) != VI_SUCCESS || count != ports.size()) {
        ++wrong;
      }
      viClose(list);
    }
    viClose(rm);
    return wrong;
  };
  std::vector<pid_t> children;
  // The children start before the threads: a forked child has only the calling thread, and a lock
  // held by another thread at that moment would stay locked in it.
  for (int i = 0; i < 2; ++i) children.push_back(testenv::StartChild(searchRepeatedly));
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  // Four threads and two children with 20 searches each make 120 in all. The lambdas add to
  // `wrong` by reference, so it is atomic and read only after the joins.
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { wrong += searchRepeatedly(); });
  for (std::thread& thread : threads) thread.join();
  for (const pid_t child : children) EXPECT_EQ(testenv::WaitExit(child), 0);
  EXPECT_EQ(wrong, 0);

  const std::string conf = testenv::ReadFile(testenv::ConfPath());
  // The line end is part of the text looked for, so that 6 is the whole number and a count such as
  // 60 does not match.
  EXPECT_NE(conf.find("NumOfResources = 6\r\n"), std::string::npos) << conf;
  for (const std::string& port : ports) {
    // Matches the port's record under any index, since the order in which the searches add ports
    // is open. Alias lines do not match, as they put the port name in single quotes.
    const std::string systemName = "= \"" + port + "\"\r\n";
    std::size_t records = 0;
    // Each further search starts one character after the last match, so every occurrence is
    // counted once and the loop ends.
    for (auto at = conf.find(systemName); at != std::string::npos;
         at = conf.find(systemName, at + 1)) {
      ++records;
    }
    EXPECT_EQ(records, 1u) << port;
  }
}

}  // namespace
