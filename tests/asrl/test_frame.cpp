// Attach, detach and the session entry points of the plug-in.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "child_process.h"
#include "fake_core.h"
#include "frame/entry_points.h"
#include "frame/library_entry.h"
#include "frame/plugin_state.h"
#include "frame/sesn_base.h"
#include "op_tables.h"
#include "services.h"

namespace {

char anchor;

const core::OpTable* LastTableNamed(const std::string& name) {
  const core::OpTable* found = nullptr;
  for (const core::OpTable* table : core::RegisteredOpTables()) {
    if (table->name == name) found = table;
  }
  return found;
}

std::vector<std::string> EntryNames(const core::OpTable* table) {
  std::vector<std::string> names;
  for (const auto& entry : table->entries) names.push_back(entry.first);
  return names;
}

// Runs `check` in a child process and returns whether it held there.
bool HoldsInChild(const std::function<bool()>& check) {
  return testenv::WaitExit(testenv::StartChild([&] { return check() ? 0 : 1; })) == 0;
}

class Frame : public testing::Test {
 protected:
  void TearDown() override { ::TearDown(0); }
  FakeCore core_;
};

TEST_F(Frame, AttachRegistersBothTablesWithTheirEntriesInOrder) {
  ASSERT_TRUE(LibraryEntry(&anchor, kReasonProcessAttach, nullptr));
  const core::OpTable* rm = LastTableNamed("Serial Zeph SerialRsrcMgr Vector Table");
  const core::OpTable* session = LastTableNamed("Serial Zeph SerialInstrSesn Vector Table");
  ASSERT_TRUE(rm && session);
  EXPECT_EQ(rm->version, 0x300000u);
  EXPECT_EQ(EntryNames(rm), (std::vector<std::string>{"viFindRsrc", "viParseRsrcEx", "viOpen"}));
  EXPECT_EQ(EntryNames(session),
            (std::vector<std::string>{"viClose", "viGetAttribute", "viSetAttribute", "viTerminate",
                                      "viWaitOnEvent", "viWrite", "viRead", "viReadAsync",
                                      "viWriteAsync", "viAssertTrigger", "viReadSTB", "viClear",
                                      "viSetBuf", "viFlush", "viEnableEvent", "viDisableEvent"}));
  EXPECT_EQ(moduleHandle, &anchor);
  ASSERT_NE(portEntries, nullptr);
  EXPECT_TRUE(portEntries->empty());
  EXPECT_NE(portPlatform, nullptr);
  EXPECT_TRUE(plugInSemaphore);
}

TEST_F(Frame, ASecondProcessKeepsTheOwnersAndResetsTheConfigurationCache) {
  ASSERT_EQ(StartUp(&anchor), VI_SUCCESS);
  sharedPorts->slots[5] = {1234, kSlotEnabled, 3};
  EXPECT_TRUE(HoldsInChild([] {
    if (StartUp(&anchor) != VI_SUCCESS) return false;
    const SharedPortSlot slot = sharedPorts->slots[5];
    sharedPorts->slots[6].ownerProcessId = 77;
    return slot.ownerProcessId == 1234 && slot.slotState == kSlotNoRecord &&
           slot.configIndex == kNoConfigIndex;
  }));
  EXPECT_EQ(sharedPorts->slots[6].ownerProcessId, 77u) << "the table is one block for all";
}

TEST_F(Frame, ADetachInAnotherProcessLeavesTheStateAlone) {
  ASSERT_EQ(StartUp(&anchor), VI_SUCCESS);
  EXPECT_TRUE(HoldsInChild([] {
    LibraryEntry(&anchor, kReasonProcessDetach, nullptr);
    return moduleHandle == &anchor && portEntries && portPlatform;
  }));
}

TEST_F(Frame, ThreadNotificationsChangeNothing) {
  ASSERT_EQ(StartUp(&anchor), VI_SUCCESS);
  const auto tablesBefore = core::RegisteredOpTables().size();
  EXPECT_TRUE(LibraryEntry(&anchor, kReasonThreadAttach, nullptr));
  EXPECT_TRUE(LibraryEntry(&anchor, kReasonThreadDetach, nullptr));
  EXPECT_EQ(core::RegisteredOpTables().size(), tablesBefore);
  EXPECT_EQ(moduleHandle, &anchor);
  EXPECT_TRUE(portEntries && portPlatform);
}

int tableCreations = 0;
ViStatus SecondTableFails(const char* name, ViUInt32 version, ViUInt32 zero, VcoreOpTable* table) {
  if (++tableCreations == 2) return VI_ERROR_SYSTEM_ERROR;
  return core::OpTableCreate(name, version, zero, table);
}

TEST_F(Frame, AFailingSecondTableFailsTheAttachAndKeepsTheFirst) {
  core_.Override(kVcoreOpTableCreate, &SecondTableFails);
  const auto tablesBefore = core::RegisteredOpTables().size();
  EXPECT_EQ(StartUp(&anchor), VI_ERROR_SYSTEM_ERROR);
  tableCreations = 0;
  EXPECT_FALSE(LibraryEntry(&anchor, kReasonProcessAttach, nullptr));
  const auto tables = core::RegisteredOpTables();
  ASSERT_GT(tables.size(), tablesBefore);
  EXPECT_EQ(tables[tablesBefore]->name, "Serial Zeph SerialRsrcMgr Vector Table");
  EXPECT_EQ(portEntries, nullptr) << "the attach stopped before the port list";
  // The detach that follows a failed attach copes with what is missing.
  EXPECT_TRUE(LibraryEntry(&anchor, kReasonProcessDetach, nullptr));
}

TEST(EntryPoints, CloseOfARecordWithoutSessionSucceedsAndCallsNothing) {
  CoreSessionRecord record{};
  EXPECT_EQ(entry::viClose(&record), VI_SUCCESS);
  EXPECT_EQ(entry::viClose(&record), VI_SUCCESS);
}

TEST(EntryPoints, TheSessionBaseAnswersNotSupportedToEveryOperation) {
  SesnBase base;
  CoreSessionRecord record{};
  record.sessionObject = &base;
  ViByte buffer[4] = {1, 2, 3, 4};
  ViUInt32 count = 5;
  ViUInt16 u16 = 6;
  ViJobId job = 7;
  ViEventType type = 8;
  ViEvent event = 9;
  ViUInt16 found = 10, typeCode = 11;
  ViUInt32 id = 12;
  const std::vector<std::function<ViStatus()>> operations = {
      [&] { return base.LookupAttribute("VI_ATTR_ASRL_BAUD", &found, &typeCode, &id, nullptr); },
      [&] { return entry::viClose(&record); },
      [&] { return entry::viGetAttribute(&record, VI_ATTR_ASRL_BAUD, &count); },
      [&] { return entry::viSetAttribute(&record, VI_ATTR_ASRL_BAUD, 9600); },
      [&] { return entry::viTerminate(&record, 0, job); },
      [&] { return entry::viWaitOnEvent(&record, VI_EVENT_IO_COMPLETION, 0, &type, &event); },
      [&] { return entry::viWrite(&record, buffer, 4, &count); },
      [&] { return entry::viRead(&record, buffer, 4, &count); },
      [&] { return entry::viReadAsync(&record, buffer, 4, &job); },
      [&] { return entry::viWriteAsync(&record, buffer, 4, &job); },
      [&] { return entry::viAssertTrigger(&record, 0); },
      [&] { return entry::viReadSTB(&record, &u16); },
      [&] { return entry::viClear(&record); },
      [&] { return entry::viSetBuf(&record, 16, 100); },
      [&] { return entry::viFlush(&record, 16); },
      [&] { return entry::viEnableEvent(&record, VI_EVENT_ASRL_CTS, VI_QUEUE, 0); },
      [&] { return entry::viDisableEvent(&record, VI_EVENT_ASRL_CTS, VI_QUEUE); },
  };
  for (std::size_t i = 0; i < operations.size(); ++i) {
    EXPECT_EQ(operations[i](), VI_ERROR_NSUP_OPER) << "operation " << i;
  }
  EXPECT_EQ(buffer[0], 1);
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(u16, 6);
  EXPECT_EQ(job, 7u);
  EXPECT_EQ(type, 8u);
  EXPECT_EQ(event, 9u);
  EXPECT_EQ(found, 10);
  EXPECT_EQ(id, 12u);
}

}  // namespace
