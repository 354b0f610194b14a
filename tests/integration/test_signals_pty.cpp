// Queries on a pseudo-terminal while the process takes a storm of signals
// from a handler installed without SA_RESTART, as many applications install
// theirs: every system call the library makes may then fail with EINTR, and
// none of them may lose or repeat a byte or fail the query.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <iterator>
#include <string>
#include <thread>

#include "pty_responder.h"
#include "test_env.h"
#include "visa.h"

namespace {

constexpr int kPort = 6;
constexpr const char* kResource = "ASRL6::INSTR";
constexpr int kQueries = 3000;

std::atomic<unsigned> signalsTaken{0};

void OnAlarm(int) {
  signalsTaken.fetch_add(1, std::memory_order_relaxed);
}

// Sends the thread that makes it SIGALRM at a spread of intervals from 0.5
// to 10 ms, mostly short ones, so the signals land at every point of a
// query.  They are aimed at that thread, since a signal for the process may
// go to any of its threads.  The handler stays installed after the storm: a
// signal on its way (a sanitizer delivers them late) would otherwise meet
// the default action, which ends the process.
class SignalStorm {
 public:
  SignalStorm() : target_(pthread_self()) {
    struct sigaction action {};
    action.sa_handler = OnAlarm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART
    sigaction(SIGALRM, &action, nullptr);
    thread_ = std::thread([this] { Storm(); });
  }
  ~SignalStorm() {
    over_ = true;
    thread_.join();
  }
  SignalStorm(const SignalStorm&) = delete;
  SignalStorm& operator=(const SignalStorm&) = delete;

 private:
  void Storm() {
    using std::chrono::microseconds;
    constexpr microseconds kIntervals[] = {
        microseconds(500),  microseconds(500),   microseconds(700), microseconds(1000),
        microseconds(2000), microseconds(10000), microseconds(600), microseconds(1500)};
    for (unsigned n = 0; !over_; ++n) {
      pthread_kill(target_, SIGALRM);
      std::this_thread::sleep_for(kIntervals[n % std::size(kIntervals)]);
    }
  }

  const pthread_t target_;
  std::atomic<bool> over_{false};
  std::thread thread_;
};

TEST(SignalStormOnPty, EveryQueryIsWrittenAndAnsweredWhileSignalsInterruptTheCalls) {
  PtyPort pty;
  ASSERT_TRUE(pty.Ok());
  pty.MapAsComPort(testenv::RegistryPath(), kPort);
  pty.StartResponder("TESSEL,SIM,0,1.0\n");
  ViSession rm = VI_NULL;
  ViSession vi = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  ASSERT_EQ(viOpen(rm, kResource, VI_NULL, 0, &vi), VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 5000), VI_SUCCESS);
  int failures = 0;
  {
    SignalStorm storm;
    const std::string query = "*IDN?\n";
    for (int i = 0; i < kQueries && failures < 5; ++i) {
      ViUInt32 written = 0;
      const ViStatus wrote = viWrite(vi, reinterpret_cast<ViConstBuf>(query.data()),
                                     static_cast<ViUInt32>(query.size()), &written);
      char reply[64] = {};
      ViUInt32 got = 0;
      const ViStatus read = viRead(vi, reinterpret_cast<ViBuf>(reply), sizeof reply, &got);
      const std::string answer(reply, got);
      if (wrote != VI_SUCCESS || written != query.size() || read != VI_SUCCESS ||
          answer != "TESSEL,SIM,0,1.0\n") {
        ++failures;
        ADD_FAILURE() << "query " << i << ": write status " << wrote << " count " << written
                      << ", read status " << read << " \"" << answer << "\"";
      }
    }
  }
  EXPECT_EQ(failures, 0);
  EXPECT_GT(signalsTaken.load(), 20u) << "the storm reached the queries";
  viClose(vi);
  viClose(rm);
}

}  // namespace
