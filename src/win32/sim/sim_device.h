// The state of one simulated serial device: the "kernel" side of a comm port
// held in memory.  The backend (the plug-in's side) and the Peer (the far
// end) both act on it; one lock guards it all.
//
// The receive side is a byte queue without limit (the far end's bytes are
// never dropped; the device object takes them as it has room).  The transmit
// side is a bounded queue that the line empties at the throttled rate, or at
// once; it is held while a break is on, after SETXOFF, and while output flow
// control waits for CTS or DSR.  A thread of the device's own moves bytes out
// of a throttled queue in time and wakes the device object, so a write
// waiting for room ends as soon as there is room or at its time-out.
//
// Whatever can change what a waiting request would decide (received bytes,
// line errors, modem-line changes, room in the transmit queue, a hang-up)
// calls the wake function, outside the lock.
#ifndef TESSEL_WIN32_SIM_SIM_DEVICE_H
#define TESSEL_WIN32_SIM_SIM_DEVICE_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim_peer.h"
#include "w32.h"

namespace w32sim {

class SimDevice {
 public:
  using Clock = std::chrono::steady_clock;

  explicit SimDevice(DeviceOptions options);
  ~SimDevice();
  SimDevice(const SimDevice&) = delete;
  SimDevice& operator=(const SimDevice&) = delete;

  // --- the plug-in's side (the backend) ---
  // ERROR_ACCESS_DENIED when already open, ERROR_FILE_NOT_FOUND when unplugged.
  w32::DWORD Open();
  void Close();
  bool IsOpen() const;
  // The wake function the device object gave; called without the lock held.
  void SetWake(std::function<void()> wake);

  // The error a call named `call` is to fail with (0: none); ERROR_ACCESS_DENIED
  // for every call once the device is unplugged.
  w32::DWORD Failure(std::string_view call);

  w32::DWORD SetState(const w32::DCB& dcb);
  w32::DCB State() const;
  void SetQueueSizes(w32::DWORD receive, w32::DWORD transmit);
  void SetTimeouts(const w32::COMMTIMEOUTS& timeouts);
  w32::DWORD Escape(w32::DWORD function);
  void Purge(w32::DWORD flags);

  // Takes up to `size` received bytes.
  std::size_t Receive(w32::BYTE* buffer, std::size_t size);
  // Queues what fits of `size` bytes for transmission; the count queued.
  std::size_t Transmit(const w32::BYTE* buffer, std::size_t size);
  w32::DWORD ReceiveQueued() const;
  w32::DWORD TransmitQueued();
  // CE_ bits gathered since the last call.
  w32::DWORD TakeErrors();
  // EV_ bits raised since the last call: EV_CTS, EV_DSR, EV_RLSD, EV_RING,
  // EV_BREAK, EV_ERR, EV_TXEMPTY (received bytes are the device object's).
  w32::DWORD TakeEvents();
  w32::DWORD ModemStatus() const;
  // A board driver request; 0 or the error.  *returned is the bytes written.
  w32::DWORD Control(w32::DWORD code, const void* input, w32::DWORD inputSize, void* output,
                     w32::DWORD outputSize, w32::DWORD* returned);

  // --- the far end (the Peer) ---
  void PeerSend(std::string_view bytes);
  void PeerBreak();
  void PeerErrors(w32::DWORD ceBits);
  std::vector<Sent> TakeSent();
  bool WaitSent(std::size_t bytes, std::chrono::milliseconds timeout);
  void SetLine(Line line, bool asserted);
  void SetTransmitRate(double bytesPerMs);
  void RefuseBaudRate(w32::DWORD baudRate);
  void ReportBaudRate(w32::DWORD requested, w32::DWORD reported);
  void FailCall(std::string_view call, w32::DWORD error, Times times);
  void ClearFailures();
  void Unplug();
  bool Unplugged() const;

  struct Observed {
    std::optional<w32::DCB> dcb;
    std::optional<std::pair<w32::DWORD, w32::DWORD>> queueSizes;
    std::optional<w32::COMMTIMEOUTS> timeouts;
    std::vector<w32::DWORD> escapes;
    std::vector<w32::DWORD> purges;
    std::vector<w32::DWORD> controlCodes;
    bool rts = false;
    bool dtr = false;
  };
  Observed Observations() const;
  BoardState Board() const;
  void SetDetected(w32::DWORD detectedRole, w32::DWORD connected);
  void SetAnswerWithoutData(bool silent);

 private:
  struct Failing {
    w32::DWORD error;
    Times times;
  };

  void Raise(w32::DWORD events);
  void RaiseLocked(w32::DWORD events);
  void WakeOutside(std::unique_lock<std::mutex>& lock);
  bool TransmitHeld() const;
  void Pump(Clock::time_point now);
  void Deliver(std::string bytes, Clock::time_point now);
  void DrainLoop();
  w32::DWORD BoardControl(w32::DWORD code, const void* input, w32::DWORD inputSize, void* output,
                          w32::DWORD outputSize, w32::DWORD* returned);

  const DeviceOptions options_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;  // sent bytes, drain work, stop
  bool open_ = false;
  bool unplugged_ = false;
  bool stopping_ = false;
  std::mutex wakeMutex_;  // held while wake_ runs, so SetWake(nullptr) ends its use
  std::function<void()> wake_;
  bool wakePending_ = false;

  std::deque<w32::BYTE> received_;
  std::deque<w32::BYTE> transmit_;
  std::size_t transmitCapacity_;  // SetupComm's transmit size once given
  double rate_ = 0;               // bytes per ms, 0 = at once
  double credit_ = 0;
  Clock::time_point lastPump_;
  std::vector<Sent> sent_;
  std::size_t sentBytes_ = 0;
  std::optional<Clock::time_point> breakStart_;
  bool xoff_ = false;

  w32::DWORD errors_ = 0;
  w32::DWORD events_ = 0;
  w32::DWORD modem_ = 0;
  w32::DCB state_;
  std::vector<w32::DWORD> refusedRates_;
  std::map<w32::DWORD, w32::DWORD> reportedRates_;
  std::map<std::string, Failing, std::less<>> failing_;
  Observed observed_;
  BoardState board_;
  bool answerWithoutData_ = false;

  std::thread drain_;
};

}  // namespace w32sim

#endif  // TESSEL_WIN32_SIM_SIM_DEVICE_H
