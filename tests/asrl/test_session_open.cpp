// Opening and closing of serial sessions, and who holds a port: sessions of
// one process share one device; another process is kept out while the owner
// runs and takes the port over once it has ended.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <list>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "child_process.h"
#include "config/resource_name.h"
#include "frame/entry_points.h"
#include "frame/plugin_state.h"
#include "frame/scoped_semaphore.h"
#include "port/port_entry.h"
#include "resources/resource_manager_ops.h"
#include "session/serial_instr_sesn.h"
#include "sim_peer.h"
#include "test_env.h"
#include "test_plugin_fixture.h"

namespace {

ViUInt32 ThisProcess() {
  return static_cast<ViUInt32>(getpid());
}

// A child process that has the shared table mapped (fork keeps the mapping)
// and runs until it is killed.
pid_t StartIdleChild() {
  return testenv::StartChild([] {
    pause();
    return 0;
  });
}

std::list<CoreSessionRecord*> Listed(const PortEntry& entry) {
  std::list<CoreSessionRecord*> listed;
  entry.Sessions().ForEach([&listed](CoreSessionRecord* session) { listed.push_back(session); });
  return listed;
}

class SessionOpen : public PluginTest {
 protected:
  // The resource records of the configuration file, mirrored into the table.
  static void Configure(const std::string& records) {
    testenv::WriteFile(testenv::ConfPath(), "[ASRL-RSRC-ALIAS]\n" + records);
    ScanConfiguration();
  }

  ViStatus Open(CoreSessionRecord* vi, ViAccessMode mode = VI_NULL) {
    return rsrc::viOpen(nullptr, "ASRL::INSTR", mode, 0, vi);
  }

  static PortEntry* EntryOf(CoreSessionRecord* vi) {
    return static_cast<SerialInstrSesn*>(vi->sessionObject)->portEntry;
  }

  static SharedPortSlot& Slot(ViUInt16 port) { return sharedPorts->slots[port]; }
};

TEST_F(SessionOpen, SessionsOfOneProcessShareOneDeviceUntilTheLastCloses) {
  auto peer = w32sim::CreateDevice("COM3");
  CoreSessionRecord* first = core_.NewSession(3);
  CoreSessionRecord* second = core_.NewSession(3);
  ASSERT_EQ(Open(first), VI_SUCCESS);
  ASSERT_EQ(Open(second), VI_SUCCESS);
  ASSERT_EQ(portEntries->size(), 1u);
  PortEntry* entry = EntryOf(first);
  EXPECT_EQ(EntryOf(second), entry);
  EXPECT_EQ(Listed(*entry), (std::list<CoreSessionRecord*>{first, second}));
  EXPECT_TRUE(peer->IsOpen());
  EXPECT_EQ(Slot(3).ownerProcessId, ThisProcess());

  EXPECT_EQ(entry::viClose(first), VI_SUCCESS);
  EXPECT_EQ(first->sessionObject, nullptr);
  EXPECT_TRUE(peer->IsOpen()) << "the second session still uses the port";
  EXPECT_EQ(Listed(*entry), (std::list<CoreSessionRecord*>{second}));
  EXPECT_EQ(Slot(3).ownerProcessId, ThisProcess());

  EXPECT_EQ(entry::viClose(second), VI_SUCCESS);
  EXPECT_FALSE(peer->IsOpen());
  EXPECT_TRUE(portEntries->empty());
  EXPECT_EQ(Slot(3).ownerProcessId, 0u);
}

TEST_F(SessionOpen, ASecondCloseOfARecordFindsNothingAndLeavesThePortAlone) {
  auto peer = w32sim::CreateDevice("COM3");
  CoreSessionRecord* closed = core_.NewSession(3);
  CoreSessionRecord* other = core_.NewSession(3);
  ASSERT_EQ(Open(closed), VI_SUCCESS);
  ASSERT_EQ(Open(other), VI_SUCCESS);
  EXPECT_EQ(entry::viClose(closed), VI_SUCCESS);
  EXPECT_EQ(entry::viClose(closed), VI_SUCCESS);
  ASSERT_EQ(portEntries->size(), 1u);
  EXPECT_EQ(Listed(*portEntries->front()).size(), 1u);
  EXPECT_TRUE(peer->IsOpen());
  EXPECT_EQ(entry::viClose(other), VI_SUCCESS);
  EXPECT_FALSE(peer->IsOpen());
}

// The core learns the session's object, its event types and its table.
ViUInt32 declaredCount;
std::vector<ViEventType> declaredTypes;
VcoreOpTable boundTable;

ViStatus RecordEventTypes(CoreSessionRecord*, ViUInt32 count, const ViEventType* types, void*) {
  declaredCount = count;
  declaredTypes.assign(types, types + count);
  return VI_SUCCESS;
}

ViStatus RecordOpTable(CoreSessionRecord*, VcoreOpTable table, void*, void*, void*) {
  boundTable = table;
  return VI_SUCCESS;
}

TEST_F(SessionOpen, AnOpenedSessionIsBoundWithItsEventTypesAndTheSessionTable) {
  core_.Override(kVcoreSesnSetEventTypes, RecordEventTypes);
  core_.Override(kVcoreSesnSetOpTable, RecordOpTable);
  auto peer = w32sim::CreateDevice("COM2");
  CoreSessionRecord* vi = core_.NewSession(2);
  ASSERT_EQ(Open(vi), VI_SUCCESS);
  ASSERT_NE(vi->sessionObject, nullptr);
  EXPECT_EQ(declaredCount, 8u);
  EXPECT_EQ(declaredTypes,
            (std::vector<ViEventType>{0x3FFF2009, 0x3FFF2023, 0x3FFF2029, 0x3FFF202A, 0x3FFF202C,
                                      0x3FFF202E, 0x3FFF2035, 0x3FFF2024}));
  EXPECT_EQ(boundTable, sessionOpTable);
  const auto* session = static_cast<SerialInstrSesn*>(vi->sessionObject);
  EXPECT_EQ(session->coreSession, vi);
  const SessionIoSettings& io = session->ioSettings;
  EXPECT_EQ(io.timeoutMs, 2000u);
  EXPECT_EQ(io.ioProtocol, 1);
  EXPECT_EQ(io.endOut, 0);
  EXPECT_EQ(io.endIn, 2);
  EXPECT_EQ(io.termCharEnabled, 0);
  EXPECT_EQ(io.termChar, 0x0A);
  EXPECT_EQ(io.sendEndEnabled, 1);
  EXPECT_EQ(io.suppressEndEnabled, 0);
  EXPECT_EQ(io.breakLength, 250);
  EXPECT_EQ(entry::viClose(vi), VI_SUCCESS);
}

struct LineCase {
  const char* what;
  ViAccessMode mode;
  bool withRecord;
  w32::DWORD baud;
  w32::BYTE byteSize;
  w32::BYTE parity;
  w32::BYTE stopBits;
  bool ctsFlow;
};

std::ostream& operator<<(std::ostream& out, const LineCase& c) {
  return out << c.what;
}

class OpenLineSettings : public SessionOpen, public testing::WithParamInterface<LineCase> {};

TEST_P(OpenLineSettings, TheDeviceStartsFromTheDefaultsOrTheRecord) {
  const LineCase& c = GetParam();
  if (c.withRecord) {
    Configure(
        "NumOfResources=1\nName0=\"ASRL5::INSTR\"\nEnabled0=1\nSystemName0=\"COM5\"\n"
        "BaudRate0=19200\nDataBits0=7\nParity0=2\nStopBits0=20\nFlowCtrl0=2\n");
  }
  auto peer = w32sim::CreateDevice("COM5");
  CoreSessionRecord* vi = core_.NewSession(5);
  ASSERT_EQ(Open(vi, c.mode), VI_SUCCESS);
  const auto dcb = peer->LastDcb();
  ASSERT_TRUE(dcb.has_value());
  EXPECT_EQ(dcb->BaudRate, c.baud);
  EXPECT_EQ(dcb->ByteSize, c.byteSize);
  EXPECT_EQ(dcb->Parity, c.parity);
  EXPECT_EQ(dcb->StopBits, c.stopBits);
  EXPECT_EQ(dcb->fOutxCtsFlow != 0, c.ctsFlow);
  EXPECT_EQ(entry::viClose(vi), VI_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenLineSettings,
                         testing::Values(LineCase{"RecordLoaded", VI_LOAD_CONFIG, true, 19200, 7,
                                                  w32::EVENPARITY, w32::TWOSTOPBITS, true},
                                         LineCase{"RecordIgnoredWithoutLoadConfig", VI_NULL, true,
                                                  9600, 8, w32::NOPARITY, w32::ONESTOPBIT, false},
                                         LineCase{"NoRecordToLoad", VI_LOAD_CONFIG, false, 9600, 8,
                                                  w32::NOPARITY, w32::ONESTOPBIT, false}),
                         [](const testing::TestParamInfo<LineCase>& info) {
                           return info.param.what;
                         });

TEST_F(SessionOpen, TheDeviceHasRtsAndDtrRaisedWhileOpenAndDroppedAtClose) {
  auto peer = w32sim::CreateDevice("COM3");
  CoreSessionRecord* vi = core_.NewSession(3);
  ASSERT_EQ(Open(vi), VI_SUCCESS);
  EXPECT_EQ(peer->EscapeFunctions(), (std::vector<w32::DWORD>{w32::SETRTS, w32::SETDTR}));
  PortEntry* entry = EntryOf(vi);
  EXPECT_EQ(entry->Line().Values().rtsState, 1);
  EXPECT_EQ(entry->Line().Values().dtrState, 1);
  EXPECT_EQ(entry::viClose(vi), VI_SUCCESS);
  EXPECT_EQ(peer->EscapeFunctions(),
            (std::vector<w32::DWORD>{w32::SETRTS, w32::SETDTR, w32::CLRRTS, w32::CLRDTR}));
}

struct NameCase {
  const char* what;
  ViUInt16 port;
  const char* records;
  const char* deviceName;
  const char* instanceName;
};

std::ostream& operator<<(std::ostream& out, const NameCase& c) {
  return out << c.what;
}

class InstanceName : public SessionOpen, public testing::WithParamInterface<NameCase> {};

TEST_P(InstanceName, ShowsThePortNumberAndThePortsName) {
  const NameCase& c = GetParam();
  Configure(c.records);
  auto peer = w32sim::CreateDevice(c.deviceName);
  CoreSessionRecord* vi = core_.NewSession(c.port);
  ASSERT_EQ(Open(vi), VI_SUCCESS);
  EXPECT_TRUE(peer->IsOpen());
  EXPECT_STREQ(EntryOf(vi)->Identity().InstanceName(), c.instanceName);
  EXPECT_EQ(EntryOf(vi)->Identity().PortNumber(), c.port);
  EXPECT_EQ(EntryOf(vi)->IsOpen(), 1);
  EXPECT_EQ(entry::viClose(vi), VI_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstanceName,
    testing::Values(
        NameCase{"ConfiguredSystemName", 1,
                 "NumOfResources=1\nName0=\"ASRL1::INSTR\"\nEnabled0=1\nSystemName0=\"COM1\"\n",
                 "COM1", "ASRL1  (COM1)"},
        NameCase{"SystemNameIsTheDevice", 4,
                 "NumOfResources=1\nName0=\"ASRL4::INSTR\"\nEnabled0=1\nSystemName0=\"bench4\"\n",
                 "bench4", "ASRL4  (bench4)"},
        NameCase{"NoRecord", 12, "NumOfResources=0\n", "COM12", "ASRL12  (COM12)"}),
    [](const testing::TestParamInfo<NameCase>& info) { return info.param.what; });

// Every refused open leaves nothing behind: no bound session, no port entry,
// no owner, a closed device; and the next open starts afresh.
TEST_F(SessionOpen, ARefusedOpenLeavesNothingAndTheNextOpenStartsAfresh) {
  CoreSessionRecord* vi = core_.NewSession(7);
  EXPECT_EQ(Open(vi), VI_ERROR_RSRC_NFOUND) << "no device COM7";
  EXPECT_EQ(vi->sessionObject, nullptr);
  EXPECT_TRUE(portEntries->empty());
  EXPECT_EQ(Slot(7).ownerProcessId, 0u);

  auto peer = w32sim::CreateDevice("COM7");
  peer->FailCall("SetCommState", w32::ERROR_GEN_FAILURE);
  EXPECT_LT(Open(vi), VI_SUCCESS) << "the device refuses its settings";
  EXPECT_EQ(vi->sessionObject, nullptr);
  EXPECT_TRUE(portEntries->empty());
  EXPECT_EQ(Slot(7).ownerProcessId, 0u);
  EXPECT_FALSE(peer->IsOpen());

  ASSERT_EQ(Open(vi), VI_SUCCESS);
  EXPECT_TRUE(peer->IsOpen());
  EXPECT_EQ(Slot(7).ownerProcessId, ThisProcess());
  EXPECT_EQ(entry::viClose(vi), VI_SUCCESS);
}

TEST_F(SessionOpen, AResourceWithADisabledRecordIsNotFoundAndItsDeviceStaysShut) {
  Configure("NumOfResources=1\nName0=\"ASRL6::INSTR\"\nEnabled0=0\nSystemName0=\"COM6\"\n");
  auto peer = w32sim::CreateDevice("COM6");
  CoreSessionRecord* vi = core_.NewSession(6);
  EXPECT_EQ(Open(vi), VI_ERROR_RSRC_NFOUND);
  EXPECT_EQ(vi->sessionObject, nullptr);
  EXPECT_TRUE(portEntries->empty());
  EXPECT_FALSE(peer->IsOpen());
  EXPECT_FALSE(peer->LastDcb().has_value());
}

enum class OwnerKind { RunningProcess, EndedProcess, ThisProcessWithoutEntry };

struct OwnerCase {
  const char* what;
  OwnerKind owner;
  ViStatus status;
};

std::ostream& operator<<(std::ostream& out, const OwnerCase& c) {
  return out << c.what;
}

class PortOwner : public SessionOpen, public testing::WithParamInterface<OwnerCase> {};

// The slot's owner decides: a running process keeps the port (the slot and
// the device stay as they are); one that has ended loses it; and a slot that
// names this process with no entry for the port is opened like a first open.
TEST_P(PortOwner, DecidesWhetherTheSessionGetsThePort) {
  const OwnerCase& c = GetParam();
  auto peer = w32sim::CreateDevice("COM9");
  const pid_t pid = c.owner == OwnerKind::ThisProcessWithoutEntry ? -1 : StartIdleChild();
  testenv::ChildGuard child(pid);
  const ViUInt32 owner = pid > 0 ? static_cast<ViUInt32>(pid) : ThisProcess();
  if (c.owner == OwnerKind::EndedProcess) child.Kill();
  Slot(9).ownerProcessId = owner;
  CoreSessionRecord* vi = core_.NewSession(9);
  EXPECT_EQ(Open(vi), c.status);
  if (c.status == VI_SUCCESS) {
    EXPECT_EQ(Slot(9).ownerProcessId, ThisProcess());
    EXPECT_TRUE(peer->IsOpen());
    EXPECT_EQ(entry::viClose(vi), VI_SUCCESS);
    EXPECT_EQ(Slot(9).ownerProcessId, 0u);
  } else {
    EXPECT_EQ(Slot(9).ownerProcessId, owner);
    EXPECT_EQ(vi->sessionObject, nullptr);
    EXPECT_TRUE(portEntries->empty());
    EXPECT_FALSE(peer->IsOpen());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PortOwner,
    testing::Values(OwnerCase{"RunningProcessKeepsIt", OwnerKind::RunningProcess,
                              VI_ERROR_RSRC_BUSY},
                    OwnerCase{"EndedProcessLosesIt", OwnerKind::EndedProcess, VI_SUCCESS},
                    OwnerCase{"ThisProcessWithoutEntryOpensIt", OwnerKind::ThisProcessWithoutEntry,
                              VI_SUCCESS}),
    [](const testing::TestParamInfo<OwnerCase>& info) { return info.param.what; });

TEST_F(SessionOpen, ABusyPortIsTakenOverOnceItsOwnerIsKilled) {
  auto peer = w32sim::CreateDevice("COM8");
  const pid_t pid = StartIdleChild();
  testenv::ChildGuard child(pid);
  Slot(8).ownerProcessId = static_cast<ViUInt32>(pid);
  CoreSessionRecord* vi = core_.NewSession(8);
  EXPECT_EQ(Open(vi), VI_ERROR_RSRC_BUSY);
  child.Kill();
  ASSERT_EQ(Open(vi), VI_SUCCESS);
  EXPECT_EQ(Slot(8).ownerProcessId, ThisProcess());
  EXPECT_EQ(entry::viClose(vi), VI_SUCCESS);
}

// A holder gives back only what it obtained, and gives it back on every way
// out of its scope.
TEST_F(SessionOpen, AScopedSemaphoreGivesBackOnlyWhatItObtained) {
  {
    ScopedSemaphore holder(plugInSemaphore);
    ASSERT_TRUE(holder.Held());
    {
      ScopedSemaphore refused(plugInSemaphore, true, 0);
      EXPECT_FALSE(refused.Held());
    }
    ScopedSemaphore stillRefused(plugInSemaphore, true, 0);
    EXPECT_FALSE(stillRefused.Held()) << "the refused holder gave back the other's semaphore";
    ScopedSemaphore notWaiting(plugInSemaphore, false);
    EXPECT_FALSE(notWaiting.Held());
  }
  try {
    ScopedSemaphore holder(plugInSemaphore);
    throw 1;
  } catch (int) {
  }
  ScopedSemaphore again(plugInSemaphore, true, 0);
  EXPECT_TRUE(again.Held());
}

}  // namespace
