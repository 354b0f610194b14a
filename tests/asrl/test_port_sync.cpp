// Bringing the configuration in step with the ports present: the device
// maps and probing, the records and aliases added, the numbers listed, the
// tie-breaks between records, and damaged or unwritable configurations.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config/config_records.h"
#include "config/resource_name.h"
#include "device_setup_in_process.h"
#include "platform/port_platform.h"
#include "registry_test_api.h"
#include "test_config_fixture.h"
#include "test_env.h"

namespace {

// The two maps steer every search here. SetMaps writes them, the inherited registry code reads
// them back, and SyncResources turns the names found into listed numbers, records and aliases.
// When both keys exist and at least one names a port, the maps are believed. A missing parallel
// key, or two empty keys, makes the sync try the COM and LPT names one by one through
// SyncPlatform::OpenDevice.
constexpr const char* kSerialMap = "HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM";
constexpr const char* kParallelMap = "HKLM\\HARDWARE\\DEVICEMAP\\PARALLEL PORTS";

// The registry's device maps with the platform's device opens answered from
// two sets, so no test opens a device of the machine.
class SyncPlatform : public Win32PortPlatform {
 public:
  ViStatus OpenDevice(ViUInt16 port, const char* configuredName, w32::HANDLE* handle,
                      char*) override {
    // A configured name wins; a null or empty one falls back to the name formed from the port
    // number. The sets therefore hold device names, not numbers.
    char name[512];
    if (configuredName != nullptr && configuredName[0] != '\0') {
      std::snprintf(name, sizeof name, "%s", configuredName);
    } else {
      FormatPortName(port, name);
    }
    // Noted before the outcome is known, so refused and busy attempts count as well.
    opened.push_back(name);
    // Busy is looked up first, so a name in both sets counts as busy. The handle is written only
    // on success.
    if (busy.count(name) != 0) return VI_ERROR_RSRC_BUSY;
    if (openable.count(name) == 0) return VI_ERROR_RSRC_NFOUND;
    *handle = reinterpret_cast<w32::HANDLE>(std::uintptr_t{0x1234});
    return VI_SUCCESS;
  }
  // Overridden along with OpenDevice because the handle it gives out is a made-up value that no
  // real close may receive. The count shows whether each successful open was paired with a close.
  ViStatus CloseDevice(w32::HANDLE) override {
    ++closes;
    return VI_SUCCESS;
  }

  std::set<std::string> openable;
  std::set<std::string> busy;
  // Collects over the fixture's whole life and is not cleared between searches, so the tests that
  // look at it make a single search first.
  std::vector<std::string> opened;
  int closes = 0;
};

// One configuration record as the tests compare it. The defaulted equality covers every field, so
// a wrong line setting fails a case just as a wrong name does.
struct Record {
  std::string name;
  std::string systemName;
  ViUInt16 enabled;
  ViUInt16 isStatic;
  ViUInt32 baud;
  ViUInt16 dataBits;
  ViUInt16 stopBits;
  ViUInt16 parity;
  ViUInt16 flow;
  bool operator==(const Record&) const = default;
};

// Lets a failed comparison print both records readably, with the line settings in the order baud,
// data bits, stop bits, parity, flow control.
std::ostream& operator<<(std::ostream& out, const Record& r) {
  return out << r.name << " " << r.systemName << " en" << r.enabled << " st" << r.isStatic << " "
             << r.baud << "," << r.dataBits << "," << r.stopBits << "," << r.parity << ","
             << r.flow;
}

// Missing keys read as the defaults given here: enabled, static, 9600 baud, 8 data bits, stop bits
// 10, no parity, no flow control. Static defaults to 1 while NewRecord expects 0, so a new record
// matches only if the sync really wrote its Static key.
Record ReadRecord(ViUInt16 index) {
  Record r{};
  char text[256];
  ReadRsrcIndexedStr("Name", index, "", text);
  r.name = text;
  ReadRsrcIndexedStr("SystemName", index, "", text);
  r.systemName = text;
  ReadRsrcIndexedU16("Enabled", index, 1, &r.enabled);
  ReadRsrcIndexedU16("Static", index, 1, &r.isStatic);
  vcoreCfgGetIndexedU32(configFilePath, resourceSection, "BaudRate", index, 9600, &r.baud);
  ReadRsrcIndexedU16("DataBits", index, 8, &r.dataBits);
  ReadRsrcIndexedU16("StopBits", index, 10, &r.stopBits);
  ReadRsrcIndexedU16("Parity", index, 0, &r.parity);
  ReadRsrcIndexedU16("FlowCtrl", index, 0, &r.flow);
  return r;
}

// The record expected for a newly found port: enabled and not static. The line settings default to
// those a port gets when the registry's Ports key has no entry for it.
Record NewRecord(const char* name, const char* systemName, ViUInt32 baud = 9600,
                 ViUInt16 dataBits = 8, ViUInt16 stopBits = 10, ViUInt16 parity = 0,
                 ViUInt16 flow = 0) {
  return {name, systemName, 1, 0, baud, dataBits, stopBits, parity, flow};
}

// Returns what NumOfResources claims, not how many records are there. New records go in at this
// index, so a claimed 40 puts the next one at index 40.
ViUInt16 RecordCount() {
  ViUInt16 count = 0;
  ReadRsrcU16("NumOfResources", 0, &count);
  return count;
}

// The configuration file as it is on disk, to tell whether a search wrote it.
struct FileState {
  // Shows a file that was replaced by another with the same text, which comparing the text alone
  // would miss. It stays 0 if the file cannot be examined.
  ino_t inode = 0;
  std::string text;
  bool operator==(const FileState&) const = default;
};

FileState ConfState() {
  struct stat facts {};
  FileState state;
  if (stat(testenv::ConfPath().c_str(), &facts) == 0) state.inode = facts.st_ino;
  state.text = testenv::ReadFile(testenv::ConfPath());
  return state;
}

class PortSync : public ConfigTest {
 protected:
  PortSync() {
    setuptest::Install(core_);
    w32test::ResetRegistry();
    WriteConf("");
  }
  // Removes the maps and port settings so that they do not reach the next test.
  ~PortSync() override { w32test::ResetRegistry(); }

  // The device maps, "\Device\PortN" = name; a map given as nothing is
  // missing altogether.
  static void SetMaps(const std::optional<std::vector<std::string>>& serial,
                      const std::optional<std::vector<std::string>>& parallel) {
    // Both keys go first, so no value from an earlier case survives. A key created without values
    // is an empty map, which differs from a missing one.
    w32test::RemoveRegistryKey(kSerialMap);
    w32test::RemoveRegistryKey(kParallelMap);
    if (serial) w32test::CreateRegistryKey(kSerialMap);
    if (parallel) w32test::CreateRegistryKey(kParallelMap);
    // The counter runs on from the serial loop into the parallel one: COM1 with LPT1 gives
    // \Device\Serial0 and \Device\Parallel1.
    int n = 0;
    for (const std::string& name : serial.value_or(std::vector<std::string>{})) {
      w32test::SetRegistryValue(kSerialMap, "\\Device\\Serial" + std::to_string(n++), name);
    }
    for (const std::string& name : parallel.value_or(std::vector<std::string>{})) {
      w32test::SetRegistryValue(kParallelMap, "\\Device\\Parallel" + std::to_string(n++),
                                "\\DosDevices\\" + name);
    }
  }

  // A search as viFindRsrc makes it: the slots rescanned, then the sync.
  std::vector<ViUInt16> Sync(ViStatus expected = VI_SUCCESS) {
    // Cases rewrite the configuration while the fixture lives on, so slots scanned for an earlier
    // case would be stale.
    RefreshSlots();
    std::vector<ViUInt16> numbers;
    EXPECT_EQ(platform_.SyncResources(numbers), expected);
    return numbers;
  }

  SyncPlatform platform_;
};

// One search: the maps, records and device answers that go in, and what must come out. The listed
// numbers are compared in order, ascending whatever the order of the records: ASRL8 followed by
// ASRL2 lists as 2, 8.
struct SyncCase {
  const char* what;
  std::vector<std::string> serial;
  std::vector<std::string> parallel;
  std::string records;  // the resource section's lines
  std::set<std::string> openable;
  std::set<std::string> busy;
  std::vector<ViUInt16> listed;
  std::vector<Record> added;  // the records after those given
  std::vector<std::string> addedAliases;
};

// COM7 is in no map of the case, so this record is not listed, yet it still holds number 3. COM3
// has to move to 4.
const char* const kRecordCom7AsAsrl3 =
    "NumOfResources = 1\nName0 = \"ASRL3::INSTR\"\nSystemName0 = \"COM7\"\nStatic0 = 0\n";

TEST_F(PortSync, ScenarioTable) {
  // Applies to every case with COM3. The text becomes 19200 baud, even parity, 7 data bits, 2 stop
  // bits and XON/XOFF in the new record.
  w32test::SetRegistryValue("HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Ports",
                            "COM3:", "19200,e,7,2,x");
  // A free COM number is kept, LPT1 becomes 10, and other names start at 1. When the number is
  // taken, COM1 moves to 2, COM3 to 4 and COM12 to 3. Fixed records are listed if their device
  // opens or is busy; dynamic ones need their port in a map, so COM9 stays out although it would
  // open. A disabled record keeps its port from being listed or recorded again.
  const std::vector<SyncCase> cases = {
      {"two COM ports, no records",
       {"COM1", "COM3"},
       {},
       "",
       {},
       {},
       {1, 3},
       {NewRecord("ASRL1::INSTR", "COM1"),
        NewRecord("ASRL3::INSTR", "COM3", 19200, 7, VI_ASRL_STOP_TWO, VI_ASRL_PAR_EVEN,
                  VI_ASRL_FLOW_XON_XOFF)},
       {"'COM1','ASRL1::INSTR'", "'COM3','ASRL3::INSTR'"}},
      {"a parallel port only",
       {},
       {"LPT1"},
       "",
       {},
       {},
       {10},
       {NewRecord("ASRL10::INSTR", "LPT1")},
       {"'LPT1','ASRL10::INSTR'"}},
      {"ports of other names",
       {"CNCA0", "CNCA1"},
       {},
       "",
       {},
       {},
       {1, 2},
       {NewRecord("ASRL1::INSTR", "CNCA0"), NewRecord("ASRL2::INSTR", "CNCA1")},
       {"'CNCA0','ASRL1::INSTR'", "'CNCA1','ASRL2::INSTR'"}},
      {"COM3 while its number belongs to COM7",
       {"COM3"},
       {},
       kRecordCom7AsAsrl3,
       {},
       {},
       {4},
       {NewRecord("ASRL4::INSTR", "COM3", 19200, 7, VI_ASRL_STOP_TWO, VI_ASRL_PAR_EVEN,
                  VI_ASRL_FLOW_XON_XOFF)},
       {"'COM3','ASRL4::INSTR'"}},
      {"COM1 while its number belongs to COM7",
       {"COM1"},
       {},
       "NumOfResources = 1\nName0 = \"ASRL1::INSTR\"\nSystemName0 = \"COM7\"\nStatic0 = 0\n",
       {},
       {},
       {2},
       {NewRecord("ASRL2::INSTR", "COM1")},
       {"'COM1','ASRL2::INSTR'"}},
      {"COM12 while its number belongs to COM7",
       {"COM12"},
       {},
       "NumOfResources = 1\nName0 = \"ASRL12::INSTR\"\nSystemName0 = \"COM7\"\nStatic0 = 0\n",
       {},
       {},
       {3},
       {NewRecord("ASRL3::INSTR", "COM12")},
       {"'COM12','ASRL3::INSTR'"}},
      {"a disabled record's port",
       {"COM2"},
       {},
       "NumOfResources = 1\nName0 = \"ASRL2::INSTR\"\nSystemName0 = \"COM2\"\nEnabled0 = 0\n",
       {},
       {},
       {},
       {},
       {}},
      {"fixed records whose devices open, are busy, are absent",
       {"COM1"},
       {},
       "NumOfResources = 3\n"
       "Name0 = \"ASRL5::INSTR\"\nSystemName0 = \"FIX5\"\nStatic0 = 1\n"
       "Name1 = \"ASRL6::INSTR\"\nSystemName1 = \"FIX6\"\nStatic1 = 1\n"
       "Name2 = \"ASRL7::INSTR\"\nSystemName2 = \"FIX7\"\nStatic2 = 1\n",
       {"FIX5"},
       {"FIX6"},
       {1, 5, 6},
       {NewRecord("ASRL1::INSTR", "COM1")},
       {"'COM1','ASRL1::INSTR'"}},
      {"a dynamic record whose port is gone",
       {"COM1"},
       {},
       "NumOfResources = 1\nName0 = \"ASRL9::INSTR\"\nSystemName0 = \"COM9\"\nStatic0 = 0\n",
       {"COM9"},
       {},
       {1},
       {NewRecord("ASRL1::INSTR", "COM1")},
       {"'COM1','ASRL1::INSTR'"}},
      {"two fixed records of one system name",
       {"COM4"},
       {},
       "NumOfResources = 2\n"
       "Name0 = \"ASRL8::INSTR\"\nSystemName0 = \"COM4\"\nStatic0 = 1\n"
       "Name1 = \"ASRL2::INSTR\"\nSystemName1 = \"COM4\"\nStatic1 = 1\n",
       {},
       {"COM4"},
       {2, 8},
       {},
       {}},
      {"an existing record takes its port before a new one is made",
       {"COM1", "COM2"},
       {},
       "NumOfResources = 1\nName0 = \"ASRL2::INSTR\"\nSystemName0 = \"COM1\"\nStatic0 = 0\n",
       {},
       {},
       {2, 3},
       {NewRecord("ASRL3::INSTR", "COM2")},
       {"'COM2','ASRL3::INSTR'"}},
  };
  for (const SyncCase& c : cases) {
    SCOPED_TRACE(c.what);
    WriteConf("[ASRL-RSRC-ALIAS]\n" + c.records);
    SetMaps(c.serial, c.parallel);
    platform_.openable = c.openable;
    platform_.busy = c.busy;
    // Taken before the search, which raises the count; the added records start at this index.
    const ViUInt16 given = RecordCount();
    EXPECT_EQ(Sync(), c.listed);
    // Stops the test on a wrong count, so the loop below does not read records that were not
    // added.
    ASSERT_EQ(RecordCount(), given + c.added.size());
    for (std::size_t i = 0; i < c.added.size(); ++i) {
      EXPECT_EQ(ReadRecord(static_cast<ViUInt16>(given + i)), c.added[i]);
    }
    // The given configuration has no aliases, so the whole list must be the added ones.
    EXPECT_EQ(Aliases(), c.addedAliases);

    // A search must settle: with nothing changed, the next one lists the same numbers and leaves
    // the file alone.
    const FileState after = ConfState();
    EXPECT_EQ(Sync(), c.listed) << "second search";
    EXPECT_EQ(ConfState(), after) << "the second search wrote the file";
  }
}

TEST_F(PortSync, AllNumbersTakenLeavesANewPortOut) {
  std::string records = "[ASRL-RSRC-ALIAS]\nNumOfResources = 256\n";
  // Record i holds number i + 1, so Name0 is ASRL1 and Name255 is ASRL256, and no number is left.
  // The GONE ports are in no map, so none of these records is listed either.
  for (int i = 0; i < 256; ++i) {
    records += "Name" + std::to_string(i) + " = \"ASRL" + std::to_string(i + 1) +
               "::INSTR\"\nSystemName" + std::to_string(i) + " = \"GONE" + std::to_string(i) +
               "\"\nStatic" + std::to_string(i) + " = 0\n";
  }
  WriteConf(records);
  SetMaps(std::vector<std::string>{"COM3", "ttyUSB0"}, std::vector<std::string>{"LPT1"});
  const FileState before = ConfState();
  // The status is still success, because the maps do name ports; only a search that finds no port
  // at all reports VI_ERROR_RSRC_NFOUND.
  EXPECT_EQ(Sync(), std::vector<ViUInt16>{});
  EXPECT_EQ(ConfState(), before);
}

TEST_F(PortSync, TheDeviceMapIsReadWithoutOpeningDevices) {
  SetMaps(std::vector<std::string>{"COM1", "COM2"}, std::vector<std::string>{});
  EXPECT_EQ(Sync(), (std::vector<ViUInt16>{1, 2}));
  // Both maps are there and no fixed record needs its device tried, so the names alone decide.
  EXPECT_TRUE(platform_.opened.empty());
}

TEST_F(PortSync, ProbingWhenTheParallelMapIsMissing) {
  // COM1 is in the serial map, but without the parallel map neither counts.
  SetMaps(std::vector<std::string>{"COM1"}, std::nullopt);
  WriteConf(
      "[ASRL-RSRC-ALIAS]\nNumOfResources = 1\n"
      "Name0 = \"ASRL4::INSTR\"\nSystemName0 = \"COM4\"\nEnabled0 = 0\n");
  // COM4 would open, so its absence from the list is due to the disabled record alone. COM1 is in
  // neither set, so its map entry is shown not to count.
  platform_.openable = {"COM2", "COM4", "LPT2"};
  platform_.busy = {"COM9"};
  EXPECT_EQ(Sync(), (std::vector<ViUInt16>{2, 9, 11}));
  // Every COM and LPT name is tried once, except the disabled record's.
  EXPECT_EQ(platform_.opened.size(), 256u + 4u - 1u);
  EXPECT_EQ(std::count(platform_.opened.begin(), platform_.opened.end(), "COM4"), 0);
  EXPECT_EQ(std::count(platform_.opened.begin(), platform_.opened.end(), "COM1"), 1);
  EXPECT_EQ(platform_.closes, 2);  // the opened ones; the busy one was never open
  // Index 0 is the disabled record given above; the new ones follow in the order COM, then LPT,
  // with LPT2 numbered 11.
  EXPECT_EQ(ReadRecord(1), NewRecord("ASRL2::INSTR", "COM2"));
  EXPECT_EQ(ReadRecord(2), NewRecord("ASRL9::INSTR", "COM9"));
  EXPECT_EQ(ReadRecord(3), NewRecord("ASRL11::INSTR", "LPT2"));
}

TEST_F(PortSync, EmptyMapsProbeAndNothingFoundListsNothing) {
  SetMaps(std::vector<std::string>{}, std::vector<std::string>{});
  EXPECT_EQ(Sync(VI_ERROR_RSRC_NFOUND), std::vector<ViUInt16>{});
  // All 256 COM and 4 LPT names are tried, as no disabled record takes one out.
  EXPECT_EQ(platform_.opened.size(), 260u);
  EXPECT_EQ(RecordCount(), 0);
}

// Damaged records never crash the search, and never make it add a record a
// second time.
TEST_F(PortSync, CorruptRecords) {
  struct Case {
    const char* what;
    std::string records;
    std::vector<ViUInt16> listed;
    std::vector<Record> added;  // after the records given, at "NumOfResources"
  };
  // A damaged record still claims its port, so COM1 gets no second record. Of two dynamic records
  // for COM1 only the first, 5, is listed, unlike two fixed ones. With a count of 65535 the 16-bit
  // index is used up, so COM2 is listed as 2 without a record. An Enabled value of 7 makes the
  // record hold nothing, leaving number 2 free for COM2.
  const std::vector<Case> cases = {
      {"a name that does not parse takes its port without listing it",
       "NumOfResources = 1\nName0 = \"garbage\"\nSystemName0 = \"COM1\"\nStatic0 = 0\n",
       {2},
       {NewRecord("ASRL2::INSTR", "COM2")}},
      {"a number no port has",
       "NumOfResources = 1\nName0 = \"ASRL999::INSTR\"\nSystemName0 = \"COM1\"\nStatic0 = 0\n",
       {2},
       {NewRecord("ASRL2::INSTR", "COM2")}},
      {"a count larger than the records present",
       "NumOfResources = 40\nName0 = \"ASRL1::INSTR\"\nSystemName0 = \"COM1\"\nStatic0 = 0\n",
       {1, 2},
       {NewRecord("ASRL2::INSTR", "COM2")}},
      {"two records of one system name",
       "NumOfResources = 2\n"
       "Name0 = \"ASRL5::INSTR\"\nSystemName0 = \"COM1\"\nStatic0 = 0\n"
       "Name1 = \"ASRL6::INSTR\"\nSystemName1 = \"COM1\"\nStatic1 = 0\n",
       {2, 5},
       {NewRecord("ASRL2::INSTR", "COM2")}},
      {"a count that leaves no index for another record",
       "NumOfResources = 65535\nName0 = \"ASRL1::INSTR\"\nSystemName0 = \"COM1\"\nStatic0 = 0\n",
       {1, 2},
       {}},
      {"an enabled value the scan skips",
       "NumOfResources = 1\nName0 = \"ASRL2::INSTR\"\nSystemName0 = \"COM9\"\nEnabled0 = 7\n",
       {1, 2},
       {NewRecord("ASRL1::INSTR", "COM1"), NewRecord("ASRL2::INSTR", "COM2")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteConf("[ASRL-RSRC-ALIAS]\n" + c.records);
    SetMaps(std::vector<std::string>{"COM1", "COM2"}, std::vector<std::string>{});
    // The claimed count, even where it is wrong: with 40 claimed and one record present, the new
    // record is expected at index 40 and the count at 41.
    const ViUInt16 given = RecordCount();
    EXPECT_EQ(Sync(), c.listed);
    ASSERT_EQ(RecordCount(), given + c.added.size());
    for (std::size_t i = 0; i < c.added.size(); ++i) {
      EXPECT_EQ(ReadRecord(static_cast<ViUInt16>(given + i)), c.added[i]);
    }
    const FileState after = ConfState();
    EXPECT_EQ(Sync(), c.listed) << "second search";
    EXPECT_EQ(ConfState(), after) << "the second search wrote the file";
  }
}

// A file nobody may write keeps its content; the ports whose resources open
// them without a record, and those of the records there are, are listed.
TEST_F(PortSync, AnUnwritableConfigurationStaysAsItWas) {
  WriteConf(
      "[ASRL-RSRC-ALIAS]\nNumOfResources = 1\n"
      "Name0 = \"ASRL4::INSTR\"\nSystemName0 = \"ttyUSB7\"\nStatic0 = 0\n");
  chmod(testenv::ConfPath().c_str(), 0444);
  // COM1 can be listed as 1 without a record, and ttyUSB7 has its record as 4. ttyUSB0 has neither
  // and is left out.
  SetMaps(std::vector<std::string>{"COM1", "ttyUSB0", "ttyUSB7"}, std::vector<std::string>{});
  const FileState before = ConfState();
  // ttyUSB0 would get a number whose resource opens another device without
  // its record.
  EXPECT_EQ(Sync(), (std::vector<ViUInt16>{1, 4}));
  EXPECT_EQ(ConfState(), before);
  // With nothing saved by the first search, the second has to reach the same list afresh.
  EXPECT_EQ(Sync(), (std::vector<ViUInt16>{1, 4}));
  // Gives the owner's write permission back, so the read-only mode does not outlast the test.
  chmod(testenv::ConfPath().c_str(), 0644);
}

}  // namespace
