// The C API over a fake plug-in registered through the core's own services:
// handles, routing of the session operations, parsing and opening, events.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "objects.h"
#include "op_tables.h"
#include "services.h"
#include "test_env.h"
#include "visa.h"

namespace {

// What the fake plug-in saw.
std::vector<std::string> calls;
std::atomic<int> closes = 0;  // the threads test closes from several threads
VcoreOpTable fakeSessionTable = nullptr;

ViStatus FakeParse(CoreSessionRecord*, const char* name, ViUInt16* type, ViUInt16* number,
                   char* rsrcClass, char* expanded, char* alias) {
  if (std::strcmp(name, "FAKE7::INSTR") != 0) return VI_ERROR_RSRC_NFOUND;
  *type = 99;
  *number = 7;
  if (rsrcClass) std::strcpy(rsrcClass, "INSTR");
  if (expanded) std::strcpy(expanded, "FAKE7::INSTR");
  if (alias) std::strcpy(alias, "");
  return VI_SUCCESS;
}

ViStatus FakeOpen(CoreSessionRecord*, const char*, ViAccessMode, ViUInt32,
                  CoreSessionRecord* session) {
  static char object;
  session->sessionObject = &object;
  const ViEventType types[] = {VI_EVENT_IO_COMPLETION, VI_EVENT_ASRL_CTS};
  core::SesnSetEventTypes(session, 2, types, nullptr);
  return core::SesnSetOpTable(session, fakeSessionTable, nullptr, nullptr, nullptr);
}

ViStatus FakeFind(CoreSessionRecord* rm, const char* expression, ViFindList* list, ViUInt32*,
                  char*) {
  for (const char* name : {"FAKE7::INSTR", "FAKE8::INSTR"}) {
    ViUInt16 attrs = 0;
    if (core::FindMatchName(rm, expression, name, &attrs) == VI_SUCCESS) {
      core::FindListAdd(*list, name, nullptr);
    }
  }
  return VI_SUCCESS;
}

ViStatus FakeClose(CoreSessionRecord*) {
  ++closes;
  return VI_SUCCESS;
}

ViStatus FakeWrite(CoreSessionRecord*, const ViByte*, ViUInt32 count, ViUInt32* written) {
  calls.push_back("viWrite " + std::to_string(count));
  *written = count;
  return VI_SUCCESS;
}

// A call that closes its own session, as a handler may: the close cannot
// wait for this call to leave, so the plug-in's close runs when it has.
ViStatus FakeReadThatCloses(CoreSessionRecord* vi, ViByte*, ViUInt32, ViUInt32*) {
  const ViStatus closed = viClose(vi->handle);
  calls.push_back("closed inside, plug-in closes " + std::to_string(closes.load()));
  return closed;
}

ViStatus FakeGetAttribute(CoreSessionRecord*, ViAttr attribute, void* value) {
  if (attribute != VI_ATTR_ASRL_BAUD) return VI_ERROR_NSUP_ATTR;
  *static_cast<ViUInt32*>(value) = 9600;
  return VI_SUCCESS;
}

ViStatus FakeEnable(CoreSessionRecord*, ViEventType type, ViUInt16, ViEventFilter) {
  calls.push_back("viEnableEvent " + std::to_string(type));
  return VI_SUCCESS;
}

ViStatus FakeFlush(CoreSessionRecord*, ViUInt16 mask) {
  calls.push_back("viFlush " + std::to_string(mask));
  return VI_SUCCESS;
}

void RegisterFakePlugin() {
  static bool done = false;
  if (done) return;
  done = true;
  setenv("TESSEL_PLUGIN_PATH", testenv::Dir().c_str(), 1);  // no real plug-ins
  VcoreOpTable rm = nullptr;
  core::OpTableCreate("Fake RsrcMgr", 0x300000, 0, &rm);
  core::OpTableAdd(rm, "viParseRsrcEx", AsProc<vcore_op::ParseRsrcEx>(FakeParse));
  core::OpTableAdd(rm, "viOpen", AsProc<vcore_op::Open>(FakeOpen));
  core::OpTableAdd(rm, "viFindRsrc", AsProc<vcore_op::FindRsrc>(FakeFind));
  core::OpTableCreate("Fake Session", 0x300000, 0, &fakeSessionTable);
  core::OpTableAdd(fakeSessionTable, "viClose", AsProc<vcore_op::Close>(FakeClose));
  core::OpTableAdd(fakeSessionTable, "viWrite", AsProc<vcore_op::Write>(FakeWrite));
  core::OpTableAdd(fakeSessionTable, "viRead", AsProc<vcore_op::Read>(FakeReadThatCloses));
  core::OpTableAdd(fakeSessionTable, "viGetAttribute",
                   AsProc<vcore_op::GetAttribute>(FakeGetAttribute));
  core::OpTableAdd(fakeSessionTable, "viEnableEvent", AsProc<vcore_op::EnableEvent>(FakeEnable));
  core::OpTableAdd(fakeSessionTable, "viFlush", AsProc<vcore_op::Flush>(FakeFlush));
}

class CoreApi : public testing::Test {
 protected:
  void SetUp() override {
    RegisterFakePlugin();
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  }
  void TearDown() override { viClose(rm); }

  ViSession OpenFake() {
    ViSession vi = VI_NULL;
    EXPECT_EQ(viOpen(rm, "FAKE7::INSTR", VI_NULL, 0, &vi), VI_SUCCESS);
    return vi;
  }

  ViSession rm = VI_NULL;
};

TEST_F(CoreApi, EveryDefaultResourceManagerCallGivesItsOwnSession) {
  ViSession second = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&second), VI_SUCCESS);
  EXPECT_NE(second, rm);
  EXPECT_EQ(viClose(second), VI_SUCCESS);
  EXPECT_EQ(viClose(second), VI_ERROR_INV_OBJECT);
  EXPECT_EQ(viOpenDefaultRM(nullptr), VI_ERROR_USER_BUF);
  EXPECT_EQ(viClose(VI_NULL), VI_WARN_NULL_OBJECT);
}

TEST_F(CoreApi, ParsingAsksThePluginsAndKeepsUnknownNamesUnknown) {
  ViUInt16 type = 0, number = 0;
  char rsrcClass[256], expanded[256], alias[256];
  EXPECT_EQ(viParseRsrcEx(rm, "FAKE7::INSTR", &type, &number, rsrcClass, expanded, alias),
            VI_SUCCESS);
  EXPECT_EQ(type, 99);
  EXPECT_EQ(number, 7);
  EXPECT_STREQ(rsrcClass, "INSTR");
  EXPECT_EQ(viParseRsrc(rm, "GPIB0::1::INSTR", &type, &number), VI_ERROR_RSRC_NFOUND);
  EXPECT_EQ(viParseRsrc(rm, nullptr, &type, &number), VI_ERROR_INV_RSRC_NAME);
  EXPECT_EQ(viParseRsrc(rm + 1000, "FAKE7::INSTR", &type, &number), VI_ERROR_INV_OBJECT);
}

TEST_F(CoreApi, ACallThatClosesItsOwnSessionFinishesBeforeThePluginCloses) {
  const ViSession vi = OpenFake();
  calls.clear();
  closes = 0;
  ViByte byte = 0;
  EXPECT_EQ(viRead(vi, &byte, 1, nullptr), VI_SUCCESS)
      << "the close inside did not wait for itself";
  EXPECT_EQ(calls, (std::vector<std::string>{"closed inside, plug-in closes 0"}));
  EXPECT_EQ(closes, 1) << "closed once the call left";
  EXPECT_EQ(viRead(vi, &byte, 1, nullptr), VI_ERROR_INV_OBJECT);
  EXPECT_EQ(viClose(vi), VI_ERROR_INV_OBJECT);
  calls.clear();
  closes = 0;
}

// Values the core refuses before any plug-in sees them: access modes it
// does not know, and attribute values wider than the 32 bits every plug-in
// attribute has.
TEST_F(CoreApi, OutOfRangeAccessModesAndAttributeValuesAreRefused) {
  ViSession vi = VI_NULL;
  for (ViAccessMode mode :
       {0xFFFFFFFFu, 8u, static_cast<ViAccessMode>(VI_EXCLUSIVE_LOCK | VI_SHARED_LOCK)}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(viOpen(rm, "FAKE7::INSTR", mode, 0, &vi), VI_ERROR_INV_ACC_MODE);
    EXPECT_EQ(vi, VI_NULL);
  }
  vi = OpenFake();
  if constexpr (sizeof(ViAttrState) > 4) {  // where a value can be wider
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, static_cast<ViAttrState>(0x100000000ull)),
              VI_ERROR_NSUP_ATTR_STATE);
  }
  EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

TEST_F(CoreApi, SessionOperationsReachThePluginTable) {
  const ViSession vi = OpenFake();
  ViUInt32 written = 0;
  EXPECT_EQ(viWrite(vi, reinterpret_cast<const ViByte*>("abc"), 3, &written), VI_SUCCESS);
  EXPECT_EQ(written, 3u);
  EXPECT_EQ(viFlush(vi, 16), VI_SUCCESS);
  EXPECT_EQ(calls, (std::vector<std::string>{"viWrite 3", "viFlush 16"}));
  // Operations the table lacks, and operations on the resource manager.
  EXPECT_EQ(viClear(vi), VI_ERROR_NSUP_OPER);
  EXPECT_EQ(viClear(rm), VI_ERROR_NSUP_OPER);
  ViUInt16 stb = 0;
  EXPECT_EQ(viReadSTB(vi, nullptr), VI_ERROR_USER_BUF);
  EXPECT_EQ(viReadSTB(vi, &stb), VI_ERROR_NSUP_OPER);
  EXPECT_EQ(viWrite(vi, nullptr, 3, &written), VI_SUCCESS) << "the plug-in judges the buffer";
  EXPECT_EQ(viClose(vi), VI_SUCCESS);
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(viWrite(vi, reinterpret_cast<const ViByte*>("abc"), 3, &written), VI_ERROR_INV_OBJECT);
  EXPECT_EQ(viClose(vi), VI_ERROR_INV_OBJECT);
}

TEST_F(CoreApi, AttributesAreWrittenInTheirOwnWidth) {
  const ViSession vi = OpenFake();
  unsigned char value[8];
  std::memset(value, 0xAA, sizeof value);
  ASSERT_EQ(viGetAttribute(vi, VI_ATTR_INTF_NUM, value), VI_SUCCESS);
  EXPECT_EQ(value[0] | value[1] << 8, 7);
  EXPECT_EQ(value[2], 0xAA);
  ViUInt32 baud = 0;
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_ASRL_BAUD, &baud), VI_SUCCESS);
  EXPECT_EQ(baud, 9600u);
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_ASRL_BAUD, nullptr), VI_ERROR_USER_BUF);
  EXPECT_EQ(viSetAttribute(vi, VI_ATTR_INTF_NUM, 3), VI_ERROR_ATTR_READONLY);
  char maker[256] = "";
  EXPECT_EQ(viGetAttribute(rm, VI_ATTR_RSRC_MANF_NAME, maker), VI_SUCCESS);
  EXPECT_STREQ(maker, "Tessel");
}

TEST_F(CoreApi, ClosingTheResourceManagerClosesItsSessions) {
  ViSession other = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&other), VI_SUCCESS);
  ViSession vi = VI_NULL;
  ASSERT_EQ(viOpen(other, "FAKE7::INSTR", VI_NULL, 0, &vi), VI_SUCCESS);
  ASSERT_EQ(viClose(other), VI_SUCCESS);
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(viClose(vi), VI_ERROR_INV_OBJECT);
}

// Enough objects that they lie all over the handle table: the close finds
// every one of its own, leaves the other manager's alone, and no handle is
// given out twice, not even one just closed.
TEST_F(CoreApi, ClosingAResourceManagerClosesEveryObjectOfItsAndNoOther) {
  ViSession other = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&other), VI_SUCCESS);
  const ViSession kept = OpenFake();
  std::set<ViObject> handles = {rm, other, kept};
  for (int i = 0; i < 150; ++i) {
    ViSession vi = VI_NULL;
    ASSERT_EQ(viOpen(other, "FAKE7::INSTR", VI_NULL, 0, &vi), VI_SUCCESS);
    ViFindList list = VI_NULL;
    ASSERT_EQ(viFindRsrc(other, "FAKE?*", &list, nullptr, nullptr), VI_SUCCESS);
    EXPECT_TRUE(handles.insert(vi).second) << "handle " << vi << " given out twice";
    EXPECT_TRUE(handles.insert(list).second) << "handle " << list << " given out twice";
  }
  const ViSession closed = OpenFake();
  ASSERT_EQ(viClose(closed), VI_SUCCESS);
  EXPECT_NE(OpenFake(), closed);

  closes = 0;
  ASSERT_EQ(viClose(other), VI_SUCCESS);
  EXPECT_EQ(closes, 150);
  for (const ViObject handle : handles) {
    if (handle == rm || handle == kept) continue;
    EXPECT_EQ(viClose(handle), VI_ERROR_INV_OBJECT) << "handle " << handle << " left open";
  }
  ViUInt32 written = 0;
  EXPECT_EQ(viWrite(kept, reinterpret_cast<ViConstBuf>("x"), 1, &written), VI_SUCCESS);
}

// Threads opening, using and closing sessions all at once, each under a
// resource manager of its own that it closes at the end: no handle is given
// to two objects, and every call reaches the session it names.
TEST_F(CoreApi, ThreadsOpeningAndClosingAtOnceNeverShareAHandle) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 100;
  std::vector<std::vector<ViObject>> given(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&given, t] {
      ViSession own = VI_NULL;
      if (viOpenDefaultRM(&own) < VI_SUCCESS) return;
      given[t].push_back(own);
      for (int round = 0; round < kRounds; ++round) {
        ViSession vi = VI_NULL;
        if (viOpen(own, "FAKE7::INSTR", VI_NULL, 0, &vi) < VI_SUCCESS) return;
        given[t].push_back(vi);
        ViUInt32 baud = 0;
        if (viGetAttribute(vi, VI_ATTR_ASRL_BAUD, &baud) < VI_SUCCESS || baud != 9600) return;
        if (round % 2 == 0 && viClose(vi) < VI_SUCCESS) return;  // the others go with `own`
      }
      viClose(own);
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<ViObject> handles = {rm};
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(given[t].size(), 1u + kRounds) << "a call failed";
    for (const ViObject handle : given[t]) {
      EXPECT_TRUE(handles.insert(handle).second) << "handle " << handle << " given out twice";
      EXPECT_EQ(viClose(handle), VI_ERROR_INV_OBJECT) << "handle " << handle << " left open";
    }
  }
}

TEST_F(CoreApi, FindListsHoldWhatThePluginsAdded) {
  ViFindList list = VI_NULL;
  ViUInt32 count = 0;
  char name[256] = "";
  ASSERT_EQ(viFindRsrc(rm, "FAKE?*", &list, &count, name), VI_SUCCESS);
  EXPECT_EQ(count, 2u);
  EXPECT_STREQ(name, "FAKE7::INSTR");
  EXPECT_EQ(viFindNext(list, name), VI_SUCCESS);
  EXPECT_STREQ(name, "FAKE8::INSTR");
  EXPECT_EQ(viFindNext(list, name), VI_ERROR_RSRC_NFOUND);
  EXPECT_EQ(viClose(list), VI_SUCCESS);
  EXPECT_EQ(viFindRsrc(rm, "GPIB?*", &list, &count, name), VI_ERROR_RSRC_NFOUND);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(viFindRsrc(rm, "((", &list, &count, name), VI_ERROR_INV_EXPR);
}

TEST_F(CoreApi, RaisedEventsQueueForEnabledTypesOnly) {
  const ViSession vi = OpenFake();
  CoreSessionRecord* record = nullptr;
  {
    // The plug-in creates occurrences on the record it was given.
    ViUInt16 enabled = 1;
    ViEventType out = 0;
    ViEvent context = VI_NULL;
    EXPECT_EQ(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_ERROR_INV_EVENT);
    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_ASRL_CTS, VI_QUEUE, VI_NULL), VI_SUCCESS);
    record = core::FindSessionRecord(vi);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(core::EventIsEnabled(record, VI_EVENT_ASRL_CTS, &enabled), VI_SUCCESS);
    EXPECT_EQ(enabled, VI_QUEUE);
    CoreEventRecord *first = nullptr, *second = nullptr;
    EXPECT_EQ(core::EventCreate(record, VI_EVENT_IO_COMPLETION, &first, &second),
              VI_ERROR_NENABLED);
    ASSERT_EQ(core::EventCreate(record, VI_EVENT_ASRL_CTS, &first, &second), VI_SUCCESS);
    EXPECT_EQ(second, nullptr);
    ASSERT_EQ(core::EventRaise(record, first, second), VI_SUCCESS);
    ASSERT_EQ(viWaitOnEvent(vi, VI_EVENT_ASRL_CTS, 1000, &out, &context), VI_SUCCESS);
    EXPECT_EQ(out, VI_EVENT_ASRL_CTS);
    ViEventType type = 0;
    EXPECT_EQ(viGetAttribute(context, VI_ATTR_EVENT_TYPE, &type), VI_SUCCESS);
    EXPECT_EQ(type, VI_EVENT_ASRL_CTS);
    EXPECT_EQ(viClose(context), VI_SUCCESS);
    EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_ASRL_CTS, 10, &out, &context), VI_ERROR_TMO);
  }
}

TEST_F(CoreApi, DiscardingEmptiesTheQueueOfTheGivenTypes) {
  const ViSession vi = OpenFake();
  ASSERT_EQ(viEnableEvent(vi, VI_ALL_ENABLED_EVENTS, VI_QUEUE, VI_NULL), VI_SUCCESS);
  CoreSessionRecord* record = core::FindSessionRecord(vi);
  for (ViEventType type : {VI_EVENT_ASRL_CTS, VI_EVENT_IO_COMPLETION, VI_EVENT_ASRL_CTS}) {
    CoreEventRecord *first = nullptr, *second = nullptr;
    ASSERT_EQ(core::EventCreate(record, type, &first, &second), VI_SUCCESS);
    ASSERT_EQ(core::EventRaise(record, first, second), VI_SUCCESS);
  }
  EXPECT_EQ(viDiscardEvents(vi, VI_EVENT_ASRL_CTS, VI_ALL_MECH), VI_SUCCESS);
  EXPECT_EQ(viDiscardEvents(vi, VI_EVENT_ASRL_CTS, VI_QUEUE), VI_SUCCESS_QUEUE_EMPTY);
  ViEventType out = 0;
  EXPECT_EQ(viWaitOnEvent(vi, VI_ALL_ENABLED_EVENTS, 0, &out, nullptr), VI_SUCCESS);
  EXPECT_EQ(out, VI_EVENT_IO_COMPLETION) << "other types stay queued";
  EXPECT_EQ(viDiscardEvents(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE), VI_ERROR_INV_EVENT);
  EXPECT_EQ(viDiscardEvents(vi, VI_EVENT_ASRL_CTS, 0), VI_ERROR_INV_MECH);
  EXPECT_EQ(viDiscardEvents(rm + 1000, VI_EVENT_ASRL_CTS, VI_QUEUE), VI_ERROR_INV_OBJECT);
}

TEST_F(CoreApi, StatusDescriptionsCoverKnownAndUnknownCodes) {
  char text[256] = "";
  EXPECT_EQ(viStatusDesc(rm, VI_ERROR_TMO, text), VI_SUCCESS);
  EXPECT_GT(std::strlen(text), 5u);
  EXPECT_EQ(viStatusDesc(rm, 0x12345, text), VI_WARN_UNKNOWN_STATUS);
  EXPECT_EQ(viStatusDesc(rm, VI_ERROR_TMO, nullptr), VI_ERROR_USER_BUF);
}

ViStatus FirstWrite(CoreSessionRecord*, const ViByte*, ViUInt32, ViUInt32*) {
  return VI_SUCCESS;
}
ViStatus SecondWrite(CoreSessionRecord*, const ViByte*, ViUInt32, ViUInt32*) {
  return VI_ERROR_IO;
}

// A table resolves each operation as a look-up by name would find it: in
// any letter case, the first entry of a name winning over later ones.
TEST(OpTable, ResolvesEachOperationToItsFirstEntryInAnyCase) {
  VcoreOpTable handle = nullptr;
  ASSERT_EQ(core::OpTableCreate("Resolution", 0x300000, 0, &handle), VI_SUCCESS);
  core::OpTableAdd(handle, "VIWRITE", AsProc<vcore_op::Write>(FirstWrite));
  core::OpTableAdd(handle, "viWrite", AsProc<vcore_op::Write>(SecondWrite));
  core::OpTableAdd(handle, "viWriteX", AsProc<vcore_op::Write>(SecondWrite));
  const auto* table = reinterpret_cast<const core::OpTable*>(handle);
  EXPECT_EQ(table->Get<core::Op::Write>(), &FirstWrite);
  EXPECT_EQ(table->Get<core::Op::Read>(), nullptr);
  EXPECT_EQ(table->Get<core::Op::WriteAsync>(), nullptr) << "a longer name is another operation";
  EXPECT_STREQ(core::OpName(core::Op::ReadSTB), "viReadSTB");
}

}  // namespace
