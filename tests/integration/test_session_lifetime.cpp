// Sessions used by several threads and processes at once: a close while
// other threads are inside calls on the session, opens racing configuration
// scans, port settings changed through several sessions, a semaphore held by
// a stopped process, and ports whose devices hang up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "leak_check.h"
#include "pty_responder.h"
#include "test_env.h"
#include "visa.h"
#include "waiting.h"

namespace {

using namespace std::chrono_literals;

constexpr int kPort = 6;
constexpr const char* kResource = "ASRL6::INSTR";
constexpr int kRounds = 200;

ViStatus Write(ViSession vi, const std::string& bytes, ViUInt32* count) {
  return viWrite(vi, reinterpret_cast<ViConstBuf>(bytes.data()),
                 static_cast<ViUInt32>(bytes.size()), count);
}

// Runs `body` on a thread of its own; Finished tells whether it ended within
// the time a hung call would exceed by far.
class Caller {
 public:
  explicit Caller(std::function<ViStatus()> body) : result_(std::async(std::launch::async, body)) {}
  bool Finished() { return result_.wait_for(10s) == std::future_status::ready; }
  ViStatus Status() { return result_.get(); }

 private:
  std::future<ViStatus> result_;
};

bool IsEndOfClosedSession(ViStatus status) {
  return status == VI_ERROR_ABORT || status == VI_ERROR_INV_OBJECT;
}

class SessionLifetime : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.Ok());
    pty_.MapAsComPort(testenv::RegistryPath(), kPort);
    ASSERT_EQ(viOpenDefaultRM(&rm_), VI_SUCCESS);
  }
  void TearDown() override {
    if (rm_ != VI_NULL) viClose(rm_);
  }

  ViSession Open(ViUInt32 timeoutMs = 2000) {
    ViSession vi = VI_NULL;
    EXPECT_EQ(viOpen(rm_, kResource, VI_NULL, 0, &vi), VI_SUCCESS);
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, timeoutMs), VI_SUCCESS);
    return vi;
  }

  PtyPort pty_;
  ViSession rm_ = VI_NULL;
};

// Whether the close comes before the read starts, while it waits or while it
// looks at the device, the read ends at once and nothing is used after it is
// freed (the sanitizer builds see to that).
TEST_F(SessionLifetime, ACloseEndsAnUnlimitedReadInFlight) {
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const ViSession vi = Open(VI_TMO_INFINITE);
    Caller reader([vi] {
      char buffer[16];
      ViUInt32 count = 0;
      return viRead(vi, reinterpret_cast<ViBuf>(buffer), sizeof buffer, &count);
    });
    if (round % 2) std::this_thread::sleep_for(std::chrono::microseconds(50 * (round % 7)));
    ASSERT_EQ(viClose(vi), VI_SUCCESS);
    ASSERT_TRUE(reader.Finished()) << "the read outlived its session";
    EXPECT_PRED1(IsEndOfClosedSession, reader.Status());
  }
}

TEST_F(SessionLifetime, AClosedSessionsReadTakesNothingMeantForTheLiveOne) {
  const ViSession live = Open();
  const ViSession closing = Open(VI_TMO_INFINITE);
  Caller reader([closing] {
    char buffer[16];
    ViUInt32 count = 0;
    return viRead(closing, reinterpret_cast<ViBuf>(buffer), sizeof buffer, &count);
  });
  testenv::Pause(20ms);  // lets the read reach its wait; either way it must end
  ASSERT_EQ(viClose(closing), VI_SUCCESS);
  ASSERT_TRUE(reader.Finished());
  EXPECT_PRED1(IsEndOfClosedSession, reader.Status());

  ASSERT_TRUE(pty_.Send("LATE\n"));
  char buffer[16] = {};
  ViUInt32 count = 0;
  EXPECT_EQ(viRead(live, reinterpret_cast<ViBuf>(buffer), sizeof buffer, &count), VI_SUCCESS);
  EXPECT_EQ(std::string(buffer, count), "LATE\n");
}

// The far end reads nothing, so a large write fills the terminal's queue and
// waits for room that never comes.
TEST_F(SessionLifetime, ACloseEndsABlockedWriteWithTheCountSoFar) {
  const std::string bulk(1 << 17, 'w');
  for (int round = 0; round < kRounds; round += 4) {
    SCOPED_TRACE(round);
    const ViSession vi = Open(VI_TMO_INFINITE);
    ViUInt32 count = 0;
    Caller writer([&] { return Write(vi, bulk, &count); });
    if (round % 8) std::this_thread::sleep_for(2ms);
    ASSERT_EQ(viClose(vi), VI_SUCCESS);
    ASSERT_TRUE(writer.Finished()) << "the write outlived its session";
    const ViStatus status = writer.Status();
    EXPECT_PRED1(IsEndOfClosedSession, status);
    EXPECT_LT(count, bulk.size());
    pty_.ReadMaster(bulk.size(), 0);
  }
}

TEST_F(SessionLifetime, ACloseRacingAttributeChangesFromThreeThreads) {
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const ViSession vi = Open();
    std::vector<std::unique_ptr<Caller>> users;
    for (int t = 0; t < 3; ++t) {
      users.push_back(std::make_unique<Caller>([vi, t] {
        for (ViUInt32 i = 0;; ++i) {
          ViUInt32 baud = 0;
          const ViStatus status = t == 0   ? viSetAttribute(vi, VI_ATTR_ASRL_BAUD, 9600 + i % 2)
                                  : t == 1 ? viGetAttribute(vi, VI_ATTR_ASRL_BAUD, &baud)
                                           : viSetAttribute(vi, VI_ATTR_TMO_VALUE, 100 + i % 50);
          if (status < VI_SUCCESS) return status;
        }
      }));
    }
    ASSERT_EQ(viClose(vi), VI_SUCCESS);
    for (auto& user : users) {
      ASSERT_TRUE(user->Finished());
      EXPECT_EQ(user->Status(), VI_ERROR_INV_OBJECT);
    }
  }
}

// Queries from three threads while the resource manager that opened the
// session is closed: every thread stops with a status, nothing crashes, and
// the session is gone with its manager.
TEST_F(SessionLifetime, ClosingTheResourceManagerRacesQueries) {
  pty_.StartResponder("REPLY\n");
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    const ViSession vi = Open();
    std::vector<std::unique_ptr<Caller>> users;
    for (int t = 0; t < 3; ++t) {
      users.push_back(std::make_unique<Caller>([vi] {
        for (;;) {
          ViUInt32 count = 0;
          ViStatus status = Write(vi, "Q?\n", &count);
          char buffer[16];
          if (status >= VI_SUCCESS) {
            status = viRead(vi, reinterpret_cast<ViBuf>(buffer), sizeof buffer, &count);
          }
          if (status < VI_SUCCESS && status != VI_ERROR_TMO) return status;
        }
      }));
    }
    std::this_thread::sleep_for(1ms);
    ASSERT_EQ(viClose(rm_), VI_SUCCESS);
    rm_ = VI_NULL;
    for (auto& user : users) {
      ASSERT_TRUE(user->Finished());
      EXPECT_PRED1(IsEndOfClosedSession, user->Status());
    }
    EXPECT_EQ(viClose(vi), VI_ERROR_INV_OBJECT) << "closed with its manager";
    ASSERT_EQ(viOpenDefaultRM(&rm_), VI_SUCCESS);
  }
}

// Every session of four changes one line setting of the shared port and
// reads it back: a change never undoes another session's, and no valid
// value is refused because another session changed something meanwhile.
TEST_F(SessionLifetime, LineSettingsChangedThroughFourSessionsAreAllInEffect) {
  struct Field {
    ViAttr attribute;
    std::array<ViUInt32, 2> values;
  };
  const std::array<Field, 4> fields = {
      {{VI_ATTR_ASRL_BAUD, {9600, 19200}},
       {VI_ATTR_ASRL_PARITY, {VI_ASRL_PAR_NONE, VI_ASRL_PAR_EVEN}},
       {VI_ATTR_ASRL_DATA_BITS, {7, 8}},
       {VI_ATTR_ASRL_STOP_BITS, {VI_ASRL_STOP_ONE, VI_ASRL_STOP_TWO}}}};
  std::vector<std::unique_ptr<Caller>> sessions;
  for (const Field& field : fields) {
    const ViSession vi = Open();
    sessions.push_back(std::make_unique<Caller>([vi, field] {
      for (int i = 0; i < 2000; ++i) {
        const ViUInt32 wanted = field.values[i % 2];
        const ViStatus set = viSetAttribute(vi, field.attribute, wanted);
        if (set != VI_SUCCESS) return set;
        ViUInt32 now = 0;
        const ViStatus got = viGetAttribute(vi, field.attribute, &now);
        if (got != VI_SUCCESS) return got;
        const ViUInt32 mask = field.attribute == VI_ATTR_ASRL_BAUD ? 0xFFFFFFFF : 0xFFFF;
        if ((now & mask) != wanted) return VI_ERROR_SYSTEM_ERROR;
      }
      return VI_SUCCESS;
    }));
  }
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(sessions[i]->Finished());
    EXPECT_EQ(sessions[i]->Status(), VI_SUCCESS);
  }
}

// Two sessions write 64 KiB blocks to a port whose far end reads everything,
// while two other sessions of it change its flow control, break state and
// rate, size its buffers, wait for its output and discard it.  Every write
// completes, or is aborted by a discard of the output and says so; none
// fails as if the system had broken.
TEST_F(SessionLifetime, WritesEndWellWhileOtherSessionsChangeAndDiscardThePort) {
  std::atomic<bool> writing{true};
  std::thread drain([&] {
    while (writing) pty_.ReadMaster(1 << 20, 10);
  });
  const ViSession changer = Open();
  const ViSession flusher = Open();
  std::vector<std::unique_ptr<Caller>> others;
  others.push_back(std::make_unique<Caller>([&] {
    for (ViUInt32 i = 0; writing; ++i) {
      viSetAttribute(changer, VI_ATTR_ASRL_FLOW_CNTRL,
                     i % 2 ? VI_ASRL_FLOW_XON_XOFF : VI_ASRL_FLOW_NONE);
      viSetAttribute(changer, VI_ATTR_ASRL_BREAK_STATE,
                     i % 4 < 2 ? VI_STATE_ASSERTED : VI_STATE_UNASSERTED);
      viSetAttribute(changer, VI_ATTR_ASRL_BAUD, i % 8 < 4 ? 115200 : 9600);
    }
    return viSetAttribute(changer, VI_ATTR_ASRL_BREAK_STATE, VI_STATE_UNASSERTED);
  }));
  others.push_back(std::make_unique<Caller>([&] {
    for (ViUInt32 i = 0; writing; ++i) {
      viSetBuf(flusher, VI_IO_IN_BUF | VI_IO_OUT_BUF, 1024 * (1 + i % 8));
      viFlush(flusher, VI_WRITE_BUF | VI_IO_IN_BUF_DISCARD);
      viFlush(flusher, VI_IO_OUT_BUF_DISCARD);
    }
    return VI_SUCCESS;
  }));
  // The first write that ended otherwise, as its status and description.
  const auto writer = [this] {
    const ViSession vi = Open(VI_TMO_INFINITE);
    const std::string block(1 << 16, 'w');
    for (int i = 0; i < 20; ++i) {
      ViUInt32 count = 0;
      const ViStatus status = Write(vi, block, &count);
      if (status == VI_SUCCESS && count == block.size()) continue;
      char description[512] = {};
      viStatusDesc(vi, status, description);
      const std::string text = description;
      if (status == VI_ERROR_ABORT && text.find("PurgeComm") != std::string::npos) continue;
      char code[16];
      std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(status));
      return code + (" " + text) + " after " + std::to_string(count) + " bytes";
    }
    return std::string();
  };
  auto first = std::async(std::launch::async, writer);
  auto second = std::async(std::launch::async, writer);
  EXPECT_EQ(first.get(), "");
  EXPECT_EQ(second.get(), "");
  writing = false;
  for (auto& other : others) {
    ASSERT_TRUE(other->Finished());
    other->Status();
  }
  drain.join();
}

// A device that cannot be opened never gives a session, however many
// threads try at once.
TEST_F(SessionLifetime, OpensOfAnUnopenableDeviceFromFourThreadsAllFail) {
  testenv::WriteFile(testenv::RegistryPath(),
                     "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessel\\Ports]\n\"COM6\"=\"" + testenv::Dir() +
                         "/no-such-terminal\"\n");
  std::vector<std::unique_ptr<Caller>> openers;
  for (int t = 0; t < 4; ++t) {
    openers.push_back(std::make_unique<Caller>([this] {
      for (int i = 0; i < 300; ++i) {
        ViSession vi = VI_NULL;
        if (viOpen(rm_, kResource, VI_NULL, 0, &vi) >= VI_SUCCESS) return VI_SUCCESS;
        if (vi != VI_NULL) return VI_ERROR_SYSTEM_ERROR;
      }
      return VI_ERROR_RSRC_NFOUND;
    }));
  }
  for (auto& opener : openers) {
    ASSERT_TRUE(opener->Finished());
    EXPECT_NE(opener->Status(), VI_SUCCESS) << "an open reported a session it did not open";
  }
}

// Eight threads open eight ports, each configured to its own terminal by a
// resource record, while another process scans the configuration in a loop.
// An open that read a half-refilled table would reach the port's device
// without its record: COMn, mapped here to a decoy terminal.
TEST(SessionStorm, EveryOpenReachesTheDeviceOfItsRecord) {
  constexpr int kPorts = 8;
  std::vector<std::unique_ptr<PtyPort>> devices;
  std::vector<std::unique_ptr<PtyPort>> decoys;
  std::string registry = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessel\\Ports]\n";
  std::string records = "[ASRL-RSRC-ALIAS]\nNumOfResources = " + std::to_string(kPorts) + "\n";
  for (int i = 0; i < kPorts; ++i) {
    devices.push_back(std::make_unique<PtyPort>());
    decoys.push_back(std::make_unique<PtyPort>());
    ASSERT_TRUE(devices.back()->Ok() && decoys.back()->Ok());
    const std::string n = std::to_string(11 + i);
    registry += "\"DEV" + n + "\"=\"" + devices.back()->SlavePath() + "\"\n";
    registry += "\"COM" + n + "\"=\"" + decoys.back()->SlavePath() + "\"\n";
    records += "Name" + std::to_string(i) + " = \"ASRL" + n + "::INSTR\"\nSystemName" +
               std::to_string(i) + " = \"DEV" + n + "\"\n";
  }
  testenv::WriteFile(testenv::RegistryPath(), registry);
  testenv::WriteFile(testenv::ConfPath(), records);

  const pid_t scanner = testenv::StartChild([] {
    ViSession rm = VI_NULL;
    if (viOpenDefaultRM(&rm) < VI_SUCCESS) return 1;
    for (;;) viParseRsrc(rm, "ASRL11::INSTR", nullptr, nullptr);
  });
  testenv::ChildGuard scanning(scanner);

  ViSession rm = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  constexpr int kOpens = 150;
  std::vector<std::unique_ptr<Caller>> openers;
  for (int i = 0; i < kPorts; ++i) {
    openers.push_back(std::make_unique<Caller>([rm, i] {
      const std::string name = "ASRL" + std::to_string(11 + i) + "::INSTR";
      for (int k = 0; k < kOpens; ++k) {
        ViSession vi = VI_NULL;
        ViStatus status = viOpen(rm, name.c_str(), VI_NULL, 0, &vi);
        if (status < VI_SUCCESS) return status;
        ViUInt32 count = 0;
        status = Write(vi, "x", &count);
        viClose(vi);
        if (status < VI_SUCCESS) return status;
      }
      return VI_SUCCESS;
    }));
  }
  for (int i = 0; i < kPorts; ++i) {
    SCOPED_TRACE(11 + i);
    ASSERT_TRUE(openers[i]->Finished());
    EXPECT_EQ(openers[i]->Status(), VI_SUCCESS);
    // A close discards what the far end has not read yet, so the device has
    // some of its bytes, not all; the decoy must have none.
    EXPECT_NE(devices[i]->ReadMaster(2 * kOpens, 100), "");
    EXPECT_EQ(decoys[i]->ReadMaster(2 * kOpens, 0), "") << "an open reached the wrong device";
  }
  viClose(rm);
}

// A process stopped (by a debugger, say) while it holds the plug-in's
// semaphore keeps an open waiting no longer than the open's time-out; once
// the holder is gone the port opens at once.
TEST_F(SessionLifetime, AStoppedSemaphoreHolderCostsAnOpenOnlyItsTimeOut) {
  // The semaphore's lock file in the runtime directory, blanks escaped.
  const std::string lockPath =
      testenv::RuntimeDir() + "/Tamrik%20Serial%20Zeph%20Tessel%20Semaphore.lock";
  ASSERT_TRUE(std::filesystem::exists(lockPath)) << "the library made its semaphores";
  const pid_t holder = testenv::StartChild([lockPath] {
    const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) return 1;
    raise(SIGSTOP);
    return 0;
  });
  testenv::ChildGuard holding(holder);
  int state = 0;
  ASSERT_EQ(waitpid(holder, &state, WUNTRACED), holder);
  ASSERT_TRUE(WIFSTOPPED(state));

  ViSession vi = VI_NULL;
  Caller opener([&] { return viOpen(rm_, kResource, VI_NULL, 500, &vi); });
  ASSERT_TRUE(opener.Finished()) << "the open waited past its time-out";
  EXPECT_EQ(opener.Status(), VI_ERROR_TMO);
  EXPECT_EQ(vi, VI_NULL);

  holding.Kill();
  // The lock is free now; the bound is generous for a loaded machine.
  ASSERT_EQ(viOpen(rm_, kResource, VI_NULL, 5000, &vi), VI_SUCCESS);
  EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

// An adapter unplugged while a session has it open, and plugged in again
// (as a new device behind the same name): a new session opens the new
// device while the old session keeps reporting the lost connection.
TEST(SessionReplug, ANewSessionOfAHungUpPortOpensTheDeviceAgain) {
  const std::string link = testenv::Dir() + "/adapter";
  auto unplugged = std::make_unique<PtyPort>();
  ASSERT_TRUE(unplugged->Ok());
  std::filesystem::create_symlink(unplugged->SlavePath(), link);
  testenv::WriteFile(testenv::RegistryPath(),
                     "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessel\\Ports]\n\"COM6\"=\"" + link + "\"\n");
  ViSession rm = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  ViSession old = VI_NULL;
  ASSERT_EQ(viOpen(rm, kResource, VI_NULL, 0, &old), VI_SUCCESS);

  unplugged->CloseMaster();
  char buffer[16];
  ViUInt32 count = 0;
  EXPECT_EQ(viRead(old, reinterpret_cast<ViBuf>(buffer), sizeof buffer, &count),
            VI_ERROR_CONN_LOST);

  PtyPort replugged;
  ASSERT_TRUE(replugged.Ok());
  std::filesystem::remove(link);
  std::filesystem::create_symlink(replugged.SlavePath(), link);
  ViSession fresh = VI_NULL;
  ASSERT_EQ(viOpen(rm, kResource, VI_NULL, 0, &fresh), VI_SUCCESS);
  EXPECT_EQ(Write(fresh, "hello\n", &count), VI_SUCCESS);
  EXPECT_EQ(replugged.ReadMaster(6, 2000), "hello\n");
  EXPECT_EQ(Write(old, "x", &count), VI_ERROR_CONN_LOST)
      << "the old session stays on the dead port";

  EXPECT_EQ(viClose(old), VI_SUCCESS);
  EXPECT_EQ(Write(fresh, "again\n", &count), VI_SUCCESS)
      << "closing the old session left the new one";
  EXPECT_EQ(replugged.ReadMaster(6, 2000), "again\n");
  ViSession third = VI_NULL;
  EXPECT_EQ(viOpen(rm, kResource, VI_NULL, 0, &third), VI_SUCCESS)
      << "the port is still this process's";
  viClose(rm);
}

// The heap the process has in use, as the C library's allocator counts it
// (a sanitizer's allocator keeps its own count, and this one then stays put).
std::size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// An unplug is part of a port's life like an open or a close: rounds of
// open, unplug, a read that finds the connection lost and close give back
// every descriptor, thread and byte of heap they took.
TEST(SessionUnplug, RoundsOfUnplugsLeaveNothingBehind) {
  ViSession rm = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  const auto unplugRound = [rm] {
    PtyPort adapter;
    ASSERT_TRUE(adapter.Ok());
    adapter.MapAsComPort(testenv::RegistryPath(), kPort);
    ViSession vi = VI_NULL;
    ASSERT_EQ(viOpen(rm, kResource, VI_NULL, 0, &vi), VI_SUCCESS);
    adapter.CloseMaster();
    char buffer[16];
    ViUInt32 count = 0;
    EXPECT_EQ(viRead(vi, reinterpret_cast<ViBuf>(buffer), sizeof buffer, &count),
              VI_ERROR_CONN_LOST);
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
  };
  // The handle tables are split into 64 shards that each allocate once, when
  // the first handle lands in them; after these rounds every shard has.
  for (int round = 0; round < 100; ++round) unplugRound();
  const testenv::LeakCheck leaks;
  const std::size_t heap = HeapInUse();
  for (int round = 0; round < 300; ++round) unplugRound();
  EXPECT_EQ(leaks.LeftBehind(), "");
  // A round that kept as little as 16 bytes would pass this by far.
  EXPECT_LE(HeapInUse(), heap + 4096) << HeapInUse() - heap << " bytes more after 300 rounds";
  viClose(rm);
}

}  // namespace
