// The state of one simulated serial device: the "hardware" side of a comm
// port held in memory.  The backend (the plug-in's side) and the Peer (the
// far end) both act on it; one lock guards it all.
//
// The receive side is a queue without limit of bytes, damaged bytes and
// break marks (the far end's bytes are never dropped; the device object takes
// them as it has room).  The transmit side is a bounded queue that the line
// empties at the throttled rate, or at once; it is held while a break is on,
// after SETXOFF, and while output flow control waits for CTS or DSR.  A
// thread of the device's own moves bytes out of a throttled queue in time, so
// a write waiting for room ends as soon as there is room or at its time-out.
//
// Whatever can change what a waiting request would decide (received bytes,
// line errors, modem-line changes, room in the transmit queue, a hang-up)
// wakes the device objects that have the device open, outside the lock.
#ifndef TESSEL_WIN32_SIM_SIM_DEVICE_H
#define TESSEL_WIN32_SIM_SIM_DEVICE_H

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "posix/device_backend.h"
#include "sim_peer.h"
#include "w32.h"

namespace w32::sim {

class SimDevice {
 public:
  using Clock = std::chrono::steady_clock;

  explicit SimDevice(w32sim::DeviceOptions options);
  ~SimDevice();
  SimDevice(const SimDevice&) = delete;
  SimDevice& operator=(const SimDevice&) = delete;

  // --- the plug-in's side (the backend) ---
  // ERROR_FILE_NOT_FOUND when unplugged; ERROR_ACCESS_DENIED when an
  // exclusive open meets another open, or any open an exclusive one.
  // `events` is woken on every change until Close.
  DWORD Open(bool exclusive, posix::DeviceEvents& events);
  // Returns once no wake of `events` is running or will run.
  void Close(posix::DeviceEvents& events);
  bool IsOpen() const;

  // The error a call named `call` is to fail with (0: none);
  // ERROR_ACCESS_DENIED for every call once the device is unplugged.
  DWORD Failure(std::string_view call);
  // The same from the FailCall table alone.
  DWORD InjectedFailure(std::string_view call);
  // InjectedFailure at the entry of the call named `call`, which is counted.
  DWORD EnterCall(std::string_view call);

  DWORD Apply(const DCB& dcb);
  void SetQueueSizes(DWORD input, DWORD output);
  void SetTimeouts(const COMMTIMEOUTS& timeouts);
  void ReadBack(DCB& dcb) const;
  void Escape(DWORD function);
  void Purge(bool received, bool unsent);
  std::size_t Receive(posix::RxChar* chars, std::size_t capacity);
  // Queues what fits; the count queued.
  std::size_t Transmit(const BYTE* data, std::size_t size);
  void QueueCounts(DWORD& received, DWORD& unsent);
  // 0 when the transmit queue is empty, else about when to look again.
  DWORD DrainTime();
  DWORD TakeErrors();
  DWORD ModemStatus() const;
  // How often each of CTS, DSR, DCD and RI has changed, as a driver counts.
  using LineCounts = std::array<std::uint32_t, 4>;
  // EV_CTS, EV_DSR, EV_RLSD and EV_RING for each line that changed since
  // `seen`, which then becomes the counts of now.
  DWORD LineChangesSince(LineCounts& seen) const;
  DWORD Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                DWORD& returned);

  // --- the far end (the Peer) ---
  void PeerSend(std::string_view bytes, DWORD error);
  void PeerBreak();
  void PeerErrors(DWORD ceBits);
  std::vector<w32sim::Sent> TakeSent();
  bool WaitSent(std::size_t bytes, std::chrono::milliseconds timeout);
  void SetLine(w32sim::Line line, bool asserted);
  void SetTransmitRate(double bytesPerMs);
  void RefuseBaudRate(DWORD baudRate);
  void ReportBaudRate(DWORD requested, DWORD reported);
  void FailCall(std::string_view call, DWORD error, w32sim::Times times);
  void ClearFailures();
  std::size_t CallCount(std::string_view call) const;
  void Unplug();
  bool Unplugged() const;

  struct Observed {
    std::optional<DCB> dcb;
    std::vector<DWORD> escapes;
    std::vector<DWORD> purges;
    std::vector<DWORD> controlCodes;
    std::optional<w32sim::CommQueues> queues;
    std::optional<COMMTIMEOUTS> timeouts;
    bool rts = true;
    bool dtr = true;
  };
  Observed Observations() const;
  w32sim::BoardState Board() const;
  void SetDetected(DWORD detectedRole, DWORD connected);
  void SetAnswerWithoutData(bool silent);

 private:
  struct Failing {
    DWORD error;
    w32sim::Times times;
  };

  void WakeOutside(std::unique_lock<std::mutex>& lock);
  // A control line looped back to an input line: the input takes its level.
  void LoopBack(DWORD bit, bool asserted);
  // Turns the modem line `bit` over, counting the change.
  void Toggle(DWORD bit);
  bool TransmitHeld() const;
  void Pump(Clock::time_point now);
  void Deliver(std::string bytes, Clock::time_point now);
  void DrainLoop();

  const w32sim::DeviceOptions options_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;  // sent bytes, drain work, stop
  int opens_ = 0;
  bool exclusive_ = false;
  bool unplugged_ = false;
  bool stopping_ = false;
  bool wakePending_ = false;

  std::mutex wakeMutex_;  // held while waking, so Close ends the use of its events
  std::vector<posix::DeviceEvents*> wakers_;  // guarded by wakeMutex_

  std::deque<posix::RxChar> received_;
  std::deque<BYTE> transmit_;
  double rate_ = 0;  // bytes per ms, 0 = at once
  double credit_ = 0;
  Clock::time_point lastPump_;
  std::vector<w32sim::Sent> sent_;
  std::size_t sentBytes_ = 0;
  std::optional<Clock::time_point> breakStart_;
  bool xoff_ = false;

  DWORD errors_ = 0;
  DWORD modem_ = 0;
  LineCounts lineCounts_{};
  DCB state_;
  std::vector<DWORD> refusedRates_;
  std::map<DWORD, DWORD> reportedRates_;
  std::map<std::string, Failing, std::less<>> failing_;
  std::map<std::string, std::size_t, std::less<>> calls_;
  Observed observed_;
  w32sim::BoardState board_;
  bool answerWithoutData_ = false;

  std::thread drain_;
};

}  // namespace w32::sim

#endif  // TESSEL_WIN32_SIM_SIM_DEVICE_H
