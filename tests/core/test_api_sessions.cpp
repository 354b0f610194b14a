// The core's own work on instrument sessions, over a fake plug-in whose
// instrument keeps what it was sent and answers from a list of replies:
// locks, formatted and buffered I/O, file transfers, short names, and the
// statuses of bad input.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include "child_process.h"
#include "objects.h"
#include "services.h"
#include "test_env.h"
#include "visa.h"

namespace {

std::mutex fakeLock;
std::string sent;                  // everything written, in order
std::vector<ViUInt32> writeSizes;  // the count of every write
std::deque<std::string> replies;   // messages the instrument will send
VcoreOpTable loopTable = nullptr;

ViStatus LoopParse(CoreSessionRecord*, const char* name, ViUInt16* type, ViUInt16* number,
                   char* rsrcClass, char* expanded, char* alias) {
  if (std::strncmp(name, "LOOP3", 5) != 0) return VI_ERROR_RSRC_NFOUND;
  if (std::strcmp(name, "LOOP3::INSTR") != 0) return VI_ERROR_INV_RSRC_NAME;
  *type = 98;
  *number = 3;
  if (rsrcClass) std::strcpy(rsrcClass, "INSTR");
  if (expanded) std::strcpy(expanded, "LOOP3::INSTR");
  if (alias) std::strcpy(alias, "");
  return VI_SUCCESS;
}

ViStatus LoopOpen(CoreSessionRecord*, const char*, ViAccessMode, ViUInt32,
                  CoreSessionRecord* session) {
  static char object;
  session->sessionObject = &object;
  return core::SesnSetOpTable(session, loopTable, nullptr, nullptr, nullptr);
}

ViStatus LoopFind(CoreSessionRecord* rm, const char* expression, ViFindList* list, ViUInt32*,
                  char*) {
  ViUInt16 attrs = 0;
  if (core::FindMatchName(rm, expression, "LOOP3::INSTR", &attrs) == VI_SUCCESS) {
    core::FindListAdd(*list, "LOOP3::INSTR", nullptr);
  }
  return VI_SUCCESS;
}

ViStatus LoopClose(CoreSessionRecord*) {
  return VI_SUCCESS;
}

ViStatus LoopWrite(CoreSessionRecord*, const ViByte* buffer, ViUInt32 count, ViUInt32* written) {
  std::lock_guard guard(fakeLock);
  sent.append(reinterpret_cast<const char*>(buffer), count);
  writeSizes.push_back(count);
  *written = count;
  return VI_SUCCESS;
}

// A message goes out in pieces as small as the reader asks for; the last
// piece ends with the termination character.
ViStatus LoopRead(CoreSessionRecord*, ViByte* buffer, ViUInt32 count, ViUInt32* read) {
  std::lock_guard guard(fakeLock);
  if (replies.empty()) return VI_ERROR_TMO;
  std::string& message = replies.front();
  const std::size_t given = std::min<std::size_t>(count, message.size());
  std::memcpy(buffer, message.data(), given);
  *read = static_cast<ViUInt32>(given);
  message.erase(0, given);
  if (!message.empty()) return VI_SUCCESS_MAX_CNT;
  replies.pop_front();
  return VI_SUCCESS_TERM_CHAR;
}

ViStatus LoopSetAttribute(CoreSessionRecord* session, ViAttr attribute, ViAttrState) {
  if (attribute != VI_ATTR_ASRL_BAUD) return VI_ERROR_NSUP_ATTR;
  ViUInt16 token = 0;
  const ViStatus entered = core::SesnAccessBegin(session, &token);
  core::SesnAccessEnd(session, token);
  return entered;
}

void RegisterLoopPlugin() {
  static bool done = false;
  if (done) return;
  done = true;
  setenv("TESSEL_PLUGIN_PATH", testenv::Dir().c_str(), 1);  // no real plug-ins
  VcoreOpTable rm = nullptr;
  core::OpTableCreate("Loop RsrcMgr", 0x300000, 0, &rm);
  core::OpTableAdd(rm, "viParseRsrcEx", AsProc<vcore_op::ParseRsrcEx>(LoopParse));
  core::OpTableAdd(rm, "viOpen", AsProc<vcore_op::Open>(LoopOpen));
  core::OpTableAdd(rm, "viFindRsrc", AsProc<vcore_op::FindRsrc>(LoopFind));
  core::OpTableCreate("Loop Session", 0x300000, 0, &loopTable);
  core::OpTableAdd(loopTable, "viClose", AsProc<vcore_op::Close>(LoopClose));
  core::OpTableAdd(loopTable, "viWrite", AsProc<vcore_op::Write>(LoopWrite));
  core::OpTableAdd(loopTable, "viRead", AsProc<vcore_op::Read>(LoopRead));
  core::OpTableAdd(loopTable, "viSetAttribute", AsProc<vcore_op::SetAttribute>(LoopSetAttribute));
}

const ViByte* Bytes(const char* text) {
  return reinterpret_cast<const ViByte*>(text);
}

class Sessions : public testing::Test {
 protected:
  void SetUp() override {
    RegisterLoopPlugin();
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    std::lock_guard guard(fakeLock);
    sent.clear();
    writeSizes.clear();
    replies.clear();
  }
  void TearDown() override { viClose(rm); }

  ViSession Open(ViAccessMode mode = VI_NULL, ViUInt32 timeout = 0) {
    ViSession vi = VI_NULL;
    EXPECT_EQ(viOpen(rm, "LOOP3::INSTR", mode, timeout, &vi), VI_SUCCESS);
    return vi;
  }
  static void Reply(const std::string& message) {
    std::lock_guard guard(fakeLock);
    replies.push_back(message);
  }
  static std::string Sent() {
    std::lock_guard guard(fakeLock);
    return sent;
  }
  static ViStatus Write(ViSession vi) {
    ViUInt32 count = 0;
    return viWrite(vi, Bytes("x"), 1, &count);
  }
  static ViAccessMode LockStateOf(ViSession vi) {
    ViAccessMode state = 99;
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_RSRC_LOCK_STATE, &state), VI_SUCCESS);
    return state;
  }

  ViSession rm = VI_NULL;
};

TEST_F(Sessions, AnExclusiveLockKeepsOtherSessionsOutUntilItsLastUnlock) {
  const ViSession holder = Open(), other = Open();
  ASSERT_EQ(viLock(holder, VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_SUCCESS);
  EXPECT_EQ(viLock(holder, VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_SUCCESS_NESTED_EXCLUSIVE);
  EXPECT_EQ(Write(holder), VI_SUCCESS);
  EXPECT_EQ(Write(other), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(viSetAttribute(other, VI_ATTR_ASRL_BAUD, 9600), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(viPrintf(other, "x\n"), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(viClear(other), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(LockStateOf(other), static_cast<ViAccessMode>(VI_EXCLUSIVE_LOCK))
      << "attributes stay readable";
  ViUInt32 tmo = 0;
  EXPECT_EQ(viSetAttribute(other, VI_ATTR_USER_DATA, 5), VI_SUCCESS) << "local to the session";
  EXPECT_EQ(viGetAttribute(other, VI_ATTR_INTF_NUM, &tmo), VI_SUCCESS);
  char key[256];
  EXPECT_EQ(viLock(other, VI_EXCLUSIVE_LOCK, 20, nullptr, nullptr), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(viLock(other, VI_SHARED_LOCK, 0, nullptr, key), VI_ERROR_RSRC_LOCKED);

  ViUInt16 token = 7;
  EXPECT_EQ(core::SesnAccessBegin(core::FindSessionRecord(other), &token), VI_ERROR_RSRC_LOCKED)
      << "the access guard a plug-in asks for";
  EXPECT_EQ(core::SesnAccessBegin(core::FindSessionRecord(holder), &token), VI_SUCCESS);
  EXPECT_EQ(core::SesnAccessEnd(core::FindSessionRecord(holder), token), VI_SUCCESS);

  EXPECT_EQ(viUnlock(holder), VI_SUCCESS_NESTED_EXCLUSIVE);
  EXPECT_EQ(Write(other), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(viUnlock(holder), VI_SUCCESS);
  EXPECT_EQ(viUnlock(holder), VI_ERROR_SESN_NLOCKED);
  EXPECT_EQ(Write(other), VI_SUCCESS);
  EXPECT_EQ(LockStateOf(other), static_cast<ViAccessMode>(VI_NO_LOCK));
}

TEST_F(Sessions, SharedLocksAdmitTheSessionsThatKnowTheKey) {
  const ViSession first = Open(), second = Open(), stranger = Open();
  char key[256] = "";
  ASSERT_EQ(viLock(first, VI_SHARED_LOCK, 0, "bench", key), VI_SUCCESS);
  EXPECT_STREQ(key, "bench");
  EXPECT_EQ(Write(second), VI_ERROR_RSRC_LOCKED) << "no lock, no key";
  ASSERT_EQ(viLock(second, VI_SHARED_LOCK, 0, "bench", key), VI_SUCCESS);
  EXPECT_EQ(Write(second), VI_SUCCESS);
  EXPECT_EQ(viLock(stranger, VI_SHARED_LOCK, 0, "other", key), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(viLock(stranger, VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(viLock(first, VI_SHARED_LOCK, 0, "else", key), VI_ERROR_INV_ACCESS_KEY);
  EXPECT_EQ(viLock(first, VI_SHARED_LOCK, 0, nullptr, key), VI_SUCCESS_NESTED_SHARED);
  EXPECT_EQ(LockStateOf(stranger), static_cast<ViAccessMode>(VI_SHARED_LOCK));
  EXPECT_EQ(viClose(first), VI_SUCCESS);
  EXPECT_EQ(viClose(second), VI_SUCCESS);
  EXPECT_EQ(Write(stranger), VI_SUCCESS) << "a close gives its locks back";

  // A key the library makes is one no one else has, and it can be shared.
  char made[256] = "";
  ASSERT_EQ(viLock(stranger, VI_SHARED_LOCK, 0, nullptr, made), VI_SUCCESS);
  EXPECT_GT(std::strlen(made), 0u);
  const ViSession joiner = Open();
  EXPECT_EQ(viLock(joiner, VI_SHARED_LOCK, 0, made, key), VI_SUCCESS);
}

TEST_F(Sessions, AnExclusiveLockOverASharedOneFallsBackToTheSharedOne) {
  const ViSession holder = Open(), partner = Open(), other = Open();
  char key[256] = "";
  ASSERT_EQ(viLock(holder, VI_SHARED_LOCK, 0, "k", key), VI_SUCCESS);
  ASSERT_EQ(viLock(partner, VI_SHARED_LOCK, 0, "k", key), VI_SUCCESS);
  EXPECT_EQ(viLock(holder, VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_ERROR_RSRC_LOCKED)
      << "the partner shares it";
  EXPECT_EQ(Write(partner), VI_SUCCESS) << "the failed attempt kept the shared lock";
  ASSERT_EQ(viUnlock(partner), VI_SUCCESS);
  ASSERT_EQ(viLock(holder, VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_SUCCESS);
  EXPECT_EQ(viLock(partner, VI_SHARED_LOCK, 0, "k", key), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(viUnlock(holder), VI_SUCCESS_NESTED_SHARED);
  EXPECT_EQ(LockStateOf(other), static_cast<ViAccessMode>(VI_SHARED_LOCK));
  EXPECT_EQ(viLock(partner, VI_SHARED_LOCK, 0, "k", key), VI_SUCCESS);
}

TEST_F(Sessions, ALockWaitEndsWhenTheHolderLetsGo) {
  const ViSession holder = Open(), waiter = Open();
  ASSERT_EQ(viLock(holder, VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_SUCCESS);
  auto waited = std::async(std::launch::async, [waiter] {
    return viLock(waiter, VI_EXCLUSIVE_LOCK, VI_TMO_INFINITE, nullptr, nullptr);
  });
  EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  ASSERT_EQ(viUnlock(holder), VI_SUCCESS);
  EXPECT_EQ(waited.get(), VI_SUCCESS);
  EXPECT_EQ(Write(holder), VI_ERROR_RSRC_LOCKED);
}

// A child process that opens the resource and locks it exclusively, tells
// its parent through a pipe, and waits to be killed.
class LockingChild {
 public:
  LockingChild() {
    if (pipe(pipe_) != 0) return;
    pid_ = testenv::StartChild([this] {
      ViSession rm = VI_NULL, vi = VI_NULL;
      const bool locked = viOpenDefaultRM(&rm) >= VI_SUCCESS &&
                          viOpen(rm, "LOOP3::INSTR", VI_EXCLUSIVE_LOCK, 0, &vi) == VI_SUCCESS;
      const char answer = locked ? '+' : '-';
      if (write(pipe_[1], &answer, 1) != 1) return 1;
      pause();
      return 0;
    });
    guard_ = std::make_unique<testenv::ChildGuard>(pid_);
  }
  ~LockingChild() {
    close(pipe_[0]);
    close(pipe_[1]);
  }
  bool Locked() {
    char answer = 0;
    return read(pipe_[0], &answer, 1) == 1 && answer == '+';
  }
  void Kill() { guard_->Kill(); }

 private:
  int pipe_[2] = {-1, -1};
  pid_t pid_ = -1;
  std::unique_ptr<testenv::ChildGuard> guard_;
};

TEST_F(Sessions, ALockOfAnotherProcessHoldsUntilThatProcessDies) {
  LockingChild child;
  ASSERT_TRUE(child.Locked());
  const ViSession vi = Open();
  EXPECT_EQ(Write(vi), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(LockStateOf(vi), static_cast<ViAccessMode>(VI_EXCLUSIVE_LOCK));
  EXPECT_EQ(viLock(vi, VI_EXCLUSIVE_LOCK, 20, nullptr, nullptr), VI_ERROR_RSRC_LOCKED);
  child.Kill();
  EXPECT_EQ(Write(vi), VI_SUCCESS) << "the lock went with its process";
  EXPECT_EQ(viLock(vi, VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_SUCCESS);
}

// A forked child shares its parent's open files; it must not keep the
// parent's lock alive after the parent lets it go.
TEST_F(Sessions, AForkedChildKeepsNoneOfItsParentsLocks) {
  const ViSession holder = Open(), other = Open();
  ASSERT_EQ(viLock(holder, VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_SUCCESS);
  int started[2];
  ASSERT_EQ(pipe(started), 0);
  const pid_t child = testenv::StartChild([&started] {
    const char ready = '+';
    if (write(started[1], &ready, 1) != 1) return 1;
    pause();
    return 0;
  });
  testenv::ChildGuard guard(child);
  char ready = 0;
  ASSERT_EQ(read(started[0], &ready, 1), 1);
  close(started[0]);
  close(started[1]);
  ASSERT_EQ(viUnlock(holder), VI_SUCCESS);
  EXPECT_EQ(Write(other), VI_SUCCESS);
}

// A wait for a lock without limit keeps neither other calls of its session
// nor its close waiting.
TEST_F(Sessions, ALockWaitWithoutLimitEndsAtTheCloseOfItsSession) {
  const ViSession holder = Open(), waiter = Open();
  ASSERT_EQ(viLock(holder, VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_SUCCESS);
  auto waited = std::async(std::launch::async, [waiter] {
    return viLock(waiter, VI_EXCLUSIVE_LOCK, VI_TMO_INFINITE, nullptr, nullptr);
  });
  EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  EXPECT_EQ(Write(waiter), VI_ERROR_RSRC_LOCKED) << "answered while the wait goes on";
  EXPECT_EQ(LockStateOf(waiter), static_cast<ViAccessMode>(VI_EXCLUSIVE_LOCK));
  EXPECT_EQ(viClose(waiter), VI_SUCCESS);
  EXPECT_EQ(waited.get(), VI_ERROR_ABORT);
  EXPECT_EQ(Write(holder), VI_SUCCESS);
}

TEST_F(Sessions, LockingOpensTakeTheLockOrFailAfterTheirTimeOut) {
  const ViSession first = Open(VI_EXCLUSIVE_LOCK);
  EXPECT_EQ(LockStateOf(first), static_cast<ViAccessMode>(VI_EXCLUSIVE_LOCK));
  for (ViAccessMode mode : {VI_EXCLUSIVE_LOCK, VI_SHARED_LOCK}) {
    SCOPED_TRACE(mode);
    ViSession vi = 77;
    EXPECT_EQ(viOpen(rm, "LOOP3::INSTR", mode, 20, &vi), VI_ERROR_RSRC_LOCKED);
    EXPECT_EQ(vi, VI_NULL);
  }
  const ViSession plain = Open();
  EXPECT_EQ(Write(plain), VI_ERROR_RSRC_LOCKED) << "an open without a lock still succeeds";
  ASSERT_EQ(viClose(first), VI_SUCCESS);
  const ViSession second = Open(VI_SHARED_LOCK);
  EXPECT_EQ(Write(second), VI_SUCCESS);
  EXPECT_EQ(Write(plain), VI_ERROR_RSRC_LOCKED);
}

TEST_F(Sessions, LockCallsRefuseBadArguments) {
  const ViSession vi = Open();
  char key[256];
  EXPECT_EQ(viLock(vi, 3, 0, nullptr, key), VI_ERROR_INV_LOCK_TYPE);
  EXPECT_EQ(viLock(vi, VI_SHARED_LOCK, 0, nullptr, nullptr), VI_ERROR_INV_ACCESS_KEY);
  EXPECT_EQ(viLock(vi, VI_SHARED_LOCK, 0, std::string(300, 'k').c_str(), key),
            VI_ERROR_INV_ACCESS_KEY);
  EXPECT_EQ(viLock(rm, VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_ERROR_NSUP_OPER);
  EXPECT_EQ(viLock(vi + 1000, VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_ERROR_INV_OBJECT);
  EXPECT_EQ(viUnlock(vi + 1000), VI_ERROR_INV_OBJECT);
  ASSERT_EQ(viClose(vi), VI_SUCCESS);
  EXPECT_EQ(viLock(vi, VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_ERROR_INV_OBJECT);
}

// A key is at most VI_FIND_BUFLEN bytes with its NUL: no more than that is
// read of one, so a key without its NUL is refused, not read past its end
// (heap buffers of exactly that size, for AddressSanitizer to watch).
TEST_F(Sessions, AKeyIsReadNoFurtherThanTheLongestKey) {
  const ViSession first = Open(), second = Open();
  const auto requested = std::make_unique<char[]>(VI_FIND_BUFLEN);
  std::memset(requested.get(), 'k', VI_FIND_BUFLEN);
  char key[VI_FIND_BUFLEN] = "";
  EXPECT_EQ(viLock(first, VI_SHARED_LOCK, 0, requested.get(), key), VI_ERROR_INV_ACCESS_KEY);
  requested[VI_FIND_BUFLEN - 1] = '\0';
  ASSERT_EQ(viLock(first, VI_SHARED_LOCK, 0, requested.get(), key), VI_SUCCESS)
      << "the longest key that fits";
  EXPECT_STREQ(key, requested.get());
  EXPECT_EQ(viLock(second, VI_SHARED_LOCK, 0, requested.get(), key), VI_SUCCESS);
  EXPECT_EQ(Write(second), VI_SUCCESS);
}

TEST_F(Sessions, FormattedOutputWaitsInTheWriteBufferForANewlineOrAFlush) {
  const ViSession vi = Open();
  ASSERT_EQ(viPrintf(vi, "VOLT %.1f", 2.5), VI_SUCCESS);
  EXPECT_EQ(Sent(), "");
  ASSERT_EQ(viPrintf(vi, ";CURR %d\n*OPC", 3), VI_SUCCESS);
  EXPECT_EQ(Sent(), "VOLT 2.5;CURR 3\n");
  ASSERT_EQ(viFlush(vi, VI_WRITE_BUF), VI_SUCCESS);
  EXPECT_EQ(Sent(), "VOLT 2.5;CURR 3\n*OPC");

  ASSERT_EQ(viSetBuf(vi, VI_WRITE_BUF, 4), VI_SUCCESS);
  ViUInt32 size = 0;
  ASSERT_EQ(viGetAttribute(vi, VI_ATTR_WR_BUF_SIZE, &size), VI_SUCCESS);
  EXPECT_EQ(size, 4u);
  writeSizes.clear();
  ViUInt32 count = 0;
  ASSERT_EQ(viBufWrite(vi, Bytes("0123456789"), 10, &count), VI_SUCCESS);
  EXPECT_EQ(count, 10u);
  EXPECT_EQ(writeSizes, (std::vector<ViUInt32>{4, 4})) << "a full buffer goes at once";
  ASSERT_EQ(viFlush(vi, VI_WRITE_BUF_DISCARD), VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_WR_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS), VI_SUCCESS);
  ASSERT_EQ(viPrintf(vi, "AB"), VI_SUCCESS);
  EXPECT_EQ(Sent(), "VOLT 2.5;CURR 3\n*OPC01234567AB") << "the discarded 89 never went";
  EXPECT_EQ(viSetAttribute(vi, VI_ATTR_WR_BUF_OPER_MODE, VI_FLUSH_DISABLE),
            VI_ERROR_NSUP_ATTR_STATE);
  EXPECT_EQ(viPrintf(vi, "%q", 1), VI_ERROR_INV_FMT);
}

TEST_F(Sessions, FormattedInputReadsAMessageInPiecesAndKeepsTheRest) {
  const ViSession vi = Open();
  ASSERT_EQ(viSetBuf(vi, VI_READ_BUF, 3), VI_SUCCESS);
  Reply("12345,678 tail\n");
  Reply("next\n");
  int first = 0, second = 0;
  ASSERT_EQ(viScanf(vi, "%d,%d", &first, &second), VI_SUCCESS);
  EXPECT_EQ(first, 12345);
  EXPECT_EQ(second, 678);
  char word[16] = "";
  ASSERT_EQ(viScanf(vi, "%s%*[\n]", word), VI_SUCCESS);
  EXPECT_STREQ(word, "tail") << "the rest of the message stayed in the buffer";
  ASSERT_EQ(viScanf(vi, "%s\n", word), VI_SUCCESS);
  EXPECT_STREQ(word, "next") << "a message that was read to its end gives way to the next";

  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_RD_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS), VI_SUCCESS);
  Reply("1 2\n");
  Reply("3\n");
  ASSERT_EQ(viScanf(vi, "%d", &first), VI_SUCCESS);
  ASSERT_EQ(viScanf(vi, "%d", &second), VI_SUCCESS);
  EXPECT_EQ(second, 3) << "the rest of the first message was dropped";
  EXPECT_EQ(viScanf(vi, "%d", &first), VI_ERROR_TMO);
}

// A query's answer is the one to its own command: what an earlier one left
// unread is dropped first.
TEST_F(Sessions, AQuerySendsItsCommandBeforeReadingTheAnswer) {
  const ViSession vi = Open();
  Reply("Tessel,SIM-DMM,0,1.0\n");
  char maker[32] = "", model[32] = "";
  ASSERT_EQ(viQueryf(vi, "*IDN?", "%[^,],%[^,]", maker, model), VI_SUCCESS);
  EXPECT_EQ(Sent(), "*IDN?");
  EXPECT_STREQ(maker, "Tessel");
  EXPECT_STREQ(model, "SIM-DMM");

  const char data[] = {1, 2, 3};
  Reply(std::string("#13") + std::string(data, 3) + "\n");
  char block[8] = {};
  ViInt32 count = sizeof block;
  ASSERT_EQ(viQueryf(vi, "DATA %d\n", "%#b", 3, &count, block), VI_SUCCESS);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(block[2], 3);

  ASSERT_EQ(viFlush(vi, VI_READ_BUF), VI_SUCCESS);  // the block's newline
  Reply("abcdef\n");
  ViByte bytes[4] = {};
  ViUInt32 got = 0;
  EXPECT_EQ(viBufRead(vi, bytes, 4, &got), VI_SUCCESS_MAX_CNT);
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(viBufRead(vi, bytes, 4, &got), VI_SUCCESS_TERM_CHAR);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), got), "ef\n");
}

// A reply that is no block fails the scan, which drops it; the next reply
// is read as the block it is.
TEST_F(Sessions, AReplyThatIsNoBlockFailsTheScanWithACountOfZero) {
  const ViSession vi = Open();
  Reply("#\n");
  Reply("#13abc\n");
  char block[8] = {};
  ViInt32 count = sizeof block;
  EXPECT_EQ(viScanf(vi, "%#b", &count, block), VI_ERROR_INV_FMT);
  EXPECT_EQ(count, 0);
  count = sizeof block;
  ASSERT_EQ(viScanf(vi, "%#b", &count, block), VI_SUCCESS);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(std::string(block, 3), "abc");
}

TEST_F(Sessions, FilesTravelToAndFromTheDevice) {
  const ViSession vi = Open();
  const std::string path = testenv::Dir() + "/capture.bin";
  Reply("first\n");
  ViUInt32 count = 0;
  EXPECT_EQ(viReadToFile(vi, path.c_str(), 100, &count), VI_SUCCESS_TERM_CHAR);
  EXPECT_EQ(count, 6u);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_FILE_APPEND_EN, VI_TRUE), VI_SUCCESS);
  Reply("second\n");
  EXPECT_EQ(viReadToFile(vi, path.c_str(), 3, &count), VI_SUCCESS_MAX_CNT);
  EXPECT_EQ(testenv::ReadFile(path), "first\nsec");
  EXPECT_EQ(viWriteFromFile(vi, path.c_str(), 8, &count), VI_SUCCESS);
  EXPECT_EQ(count, 8u);
  EXPECT_EQ(Sent(), "first\nse");
  EXPECT_EQ(viWriteFromFile(vi, (path + ".missing").c_str(), 8, &count), VI_ERROR_FILE_ACCESS);
  EXPECT_EQ(viReadToFile(vi, (testenv::Dir() + "/no/such/dir").c_str(), 8, &count),
            VI_ERROR_FILE_ACCESS);
  EXPECT_EQ(viReadToFile(vi, nullptr, 8, &count), VI_ERROR_FILE_ACCESS);
}

TEST_F(Sessions, AOneWordNameIsTheInstrumentOfThatBoard) {
  ViUInt16 type = 0, number = 0;
  char rsrcClass[256] = "", expanded[256] = "";
  ASSERT_EQ(viParseRsrcEx(rm, "LOOP3", &type, &number, rsrcClass, expanded, nullptr), VI_SUCCESS);
  EXPECT_EQ(number, 3);
  EXPECT_STREQ(expanded, "LOOP3::INSTR");
  EXPECT_EQ(viParseRsrc(rm, "LOOP3::BAD", &type, &number), VI_ERROR_INV_RSRC_NAME);
  ViSession vi = VI_NULL;
  ASSERT_EQ(viOpen(rm, "LOOP3", VI_NULL, 0, &vi), VI_SUCCESS);
  char name[256] = "";
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_RSRC_NAME, name), VI_ERROR_NSUP_ATTR)
      << "the fake plug-in answers no name";
}

TEST_F(Sessions, UserDataHasA32And64BitView) {
  const ViSession vi = Open();
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_USER_DATA_64, 0x1122334455667788ull), VI_SUCCESS);
  ViUInt64 wide = 0;
  ViUInt32 narrow = 0;
  ASSERT_EQ(viGetAttribute(vi, VI_ATTR_USER_DATA_64, &wide), VI_SUCCESS);
  ASSERT_EQ(viGetAttribute(vi, VI_ATTR_USER_DATA_32, &narrow), VI_SUCCESS);
  EXPECT_EQ(wide, 0x1122334455667788ull);
  EXPECT_EQ(narrow, 0x55667788u);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_USER_DATA_32, 0xFFFFFFFF12345678ull), VI_SUCCESS);
  ASSERT_EQ(viGetAttribute(vi, VI_ATTR_USER_DATA, &wide), VI_SUCCESS);
  EXPECT_EQ(wide, 0x12345678u);
  ViUInt16 mode = 0;
  ASSERT_EQ(viGetAttribute(vi, VI_ATTR_RD_BUF_OPER_MODE, &mode), VI_SUCCESS);
  EXPECT_EQ(mode, VI_FLUSH_DISABLE);
  EXPECT_EQ(viSetAttribute(vi, VI_ATTR_RD_BUF_SIZE, 10), VI_ERROR_ATTR_READONLY);
}

// Closed, random and wrong-kind handles and null pointers get statuses.
TEST_F(Sessions, BadHandlesAndNullPointersGetStatuses) {
  const ViSession vi = Open();
  ViFindList list = VI_NULL;
  char name[256] = "";
  ASSERT_EQ(viFindRsrc(rm, "LOOP?*", &list, nullptr, name), VI_SUCCESS);
  ASSERT_EQ(viClose(list), VI_SUCCESS);
  EXPECT_EQ(viFindNext(list, name), VI_ERROR_INV_OBJECT);
  EXPECT_EQ(viFindRsrc(rm, "[", &list, nullptr, name), VI_ERROR_INV_EXPR);
  const ViSession closed = Open();
  ASSERT_EQ(viClose(closed), VI_SUCCESS);
  for (ViSession bad : {closed, static_cast<ViSession>(0x7FFF1234)}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(viPrintf(bad, "x"), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viSPrintf(bad, reinterpret_cast<ViPBuf>(name), "x"), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viFlush(bad, VI_WRITE_BUF), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viGpibControlREN(bad, VI_GPIB_REN_ASSERT), VI_ERROR_INV_OBJECT);
  }
  // The wrong kind: a resource manager or a find list is no instrument.
  EXPECT_EQ(viPrintf(rm, "x"), VI_ERROR_NSUP_OPER);
  EXPECT_EQ(viBufRead(rm, nullptr, 0, nullptr), VI_ERROR_NSUP_OPER);
  EXPECT_EQ(viFindNext(vi, name), VI_ERROR_INV_OBJECT);
  // Null pointers.
  EXPECT_EQ(viSPrintf(vi, nullptr, "x"), VI_ERROR_USER_BUF);
  EXPECT_EQ(viSScanf(vi, nullptr, "%d"), VI_ERROR_USER_BUF);
  EXPECT_EQ(viPrintf(vi, nullptr), VI_ERROR_USER_BUF);
  EXPECT_EQ(viBufWrite(vi, nullptr, 3, nullptr), VI_ERROR_USER_BUF);
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_RSRC_LOCK_STATE, nullptr), VI_ERROR_USER_BUF);
  // A string conversion on memory needs no device.
  ViByte text[32];
  ASSERT_EQ(viSPrintf(vi, text, "%s=%d", "A", 1), VI_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(text), "A=1");
  int value = 0;
  ASSERT_EQ(viSScanf(vi, text, "A=%d", &value), VI_SUCCESS);
  EXPECT_EQ(value, 1);
}

TEST_F(Sessions, OtherInterfacesOperationsAreNotSupported) {
  const ViSession vi = Open();
  ViUInt8 byte = 0;
  ViAddr address = &byte;
  ViUInt32 count = 5;
  const ViStatus statuses[] = {
      viGpibControlREN(vi, VI_GPIB_REN_ASSERT),
      viGpibCommand(vi, Bytes("x"), 1, &count),
      viIn8(vi, VI_A16_SPACE, 0, &byte),
      viOut32Ex(vi, VI_A32_SPACE, 0, 1),
      viMoveIn16(vi, VI_A16_SPACE, 0, 1, nullptr),
      viMapAddress(vi, VI_A16_SPACE, 0, 16, VI_FALSE, nullptr, &address),
      viMemAlloc(vi, 16, nullptr),
      viVxiCommandQuery(vi, 0, 0, nullptr),
      viUsbControlIn(vi, 0, 0, 0, 0, 0, nullptr, nullptr),
  };
  for (ViStatus status : statuses) EXPECT_EQ(status, VI_ERROR_NSUP_OPER);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(address, nullptr);
  viPeek8(vi, &byte, &byte);  // nothing is mapped: nothing happens
  viPoke8(vi, nullptr, 1);
}

}  // namespace
