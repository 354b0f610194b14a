// A device object: what a handle from CreateFileA names.
//
// It joins a backend (a terminal or a simulated device) with the handle's
// comm state (DCB, time-outs, event mask, gathered CE_ bits), a user-space
// input queue and the pending overlapped requests.  Bytes move from the
// backend into the queue whenever the device is touched; that is where
// damaged bytes become CE_ bits (and the replacement character), NULs are
// dropped and EV_ events arise.  The queue never drops data: when it is
// full, bytes stay in the backend.
//
// Requests that cannot complete at once go to the device's service thread,
// started on first need, which blocks in poll on the backend's descriptor
// and a wake-up descriptor with the nearest deadline as its time-out.
// A thread that waits for activity on a backend with a descriptor polls it
// itself, beside a wake-up descriptor of its own thread, and leaves input
// that arrives to its own next look: the reply to a query then costs no
// hand-over between threads and no read beyond the one that takes it.
// One mutex guards the whole object; the backend is only called under it.
#ifndef TESSEL_WIN32_POSIX_DEVICE_H
#define TESSEL_WIN32_POSIX_DEVICE_H

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "posix/device_backend.h"
#include "posix/device_namespace.h"
#include "posix/event.h"
#include "posix/handle_table.h"
#include "posix/system_reason.h"
#include "posix/timing.h"

namespace w32::posix {

class Device final : public KernelObject, public DeviceEvents {
 public:
  static DWORD Open(const DeviceTarget& target, bool exclusive, std::shared_ptr<Device>& device);
  // A device object over the backend `open` makes; it is handed the object's
  // DeviceEvents, and its error ends the open.
  using BackendOpener = std::function<DWORD(DeviceEvents&, std::unique_ptr<DeviceBackend>&)>;
  static DWORD Open(const BackendOpener& open, std::shared_ptr<Device>& device);
  Device();
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  void OnClose() override;
  void Wake() override;

  // The bodies of the API functions of the same names; they set the last
  // error and return FALSE on failure.
  BOOL Read(LPVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped);
  BOOL Write(LPCVOID data, DWORD size, LPDWORD done, LPOVERLAPPED overlapped);
  BOOL Control(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned,
               LPOVERLAPPED overlapped);
  BOOL WaitEvent(LPDWORD events, LPOVERLAPPED overlapped);
  // Waits until the request of `overlapped` has completed.
  void AwaitCompletion(LPOVERLAPPED overlapped);
  // The outcome of a request: TRUE when it completed with success, else the
  // failure (ERROR_IO_PENDING while it runs); `done` gets the byte count.
  static bool Pending(const OVERLAPPED& overlapped);
  static BOOL Result(const OVERLAPPED& overlapped, LPDWORD done);
  // Keeps, as the calling thread's reason for ERROR_OPERATION_ABORTED, the
  // function that ended the request of `overlapped` (a purge of its
  // direction, a cancel), or none when the device does not know it.
  void ExplainEnd(const OVERLAPPED& overlapped);
  // The failure the device has in store for the function named `call` at
  // its entry (DeviceBackend::CallFailure), or ERROR_SUCCESS.
  DWORD CallFailure(std::string_view call);
  BOOL Cancel();
  BOOL Flush();
  BOOL GetState(DCB& dcb);
  BOOL SetState(const DCB& dcb);
  BOOL Setup(DWORD inQueue, DWORD outQueue);
  BOOL GetTimeouts(COMMTIMEOUTS& timeouts);
  BOOL SetTimeouts(const COMMTIMEOUTS& timeouts);
  BOOL ClearError(LPDWORD errors, LPCOMSTAT stat);
  BOOL ClearOutputError(LPDWORD errors, DWORD& unsent);
  BOOL Purge(DWORD flags);
  BOOL Escape(DWORD function);
  BOOL ModemStatus(DWORD& status);
  BOOL GetMask(DWORD& mask);
  BOOL SetMask(DWORD mask);
  // since: the InterruptCount the caller took before its last look, or null
  // for a wait that takes a pending interruption instead.
  DWORD WaitActivity(DWORD what, DWORD timeoutMs, const DWORD* since = nullptr);
  int ActivityWaiters();
  BOOL Interrupt();
  BOOL InterruptCount(DWORD& count);

 private:
  struct Request {
    explicit Request(LPOVERLAPPED record) : overlapped(record) {}
    LPOVERLAPPED overlapped;
    std::shared_ptr<Event> event;  // the record's, kept from the start
    BYTE* readBuffer = nullptr;
    const BYTE* writeData = nullptr;
    DWORD size = 0;
    DWORD done = 0;
    LPDWORD events = nullptr;
    std::optional<Clock::time_point> deadline;  // the total time-out
    DWORD intervalMs = 0;                       // between bytes; 0: none
    Clock::time_point lastByte{};
    bool immediate = false;    // complete with what is there
    bool returnOnAny = false;  // complete as soon as a byte is there
  };
  using Lock = std::unique_lock<std::mutex>;

  // Under the lock.
  BOOL Closed() const;
  DWORD Refusal(std::string_view call);
  void Begin(Request& request);
  void Complete(Request& request, DWORD error);
  void Touch();
  void TouchBesideInput();  // Touch without the input
  bool TakesInputStraight() const;
  void Progress();
  void Changed();
  void PumpInput();
  DWORD TakeInput(BYTE* destination, std::size_t room, std::size_t& taken, DWORD& stored);
  // Reads what the backend holds straight into `destination`, up to size
  // bytes; the count stored.
  DWORD ReceiveInto(BYTE* destination, DWORD size);
  // Records what a received character reports (errors, events); false when
  // it is not delivered, else its byte in `value`.
  bool Accept(const RxChar& c, BYTE& value);
  DWORD AcceptAll(const RxChar* chars, std::size_t count, BYTE* destination);
  DWORD RunEvents(const BYTE* run, std::size_t size) const;
  void GatherErrors();
  void SampleModem();
  void WatchTxEmpty();
  void Raise(DWORD events);
  void HangUp();
  bool ServeRead(Request& request, Clock::time_point now);
  bool ServeWrite(Request& request, Clock::time_point now);
  void ServeAll();
  // Ends the pending requests `which` names with ERROR_OPERATION_ABORTED:
  // the reads for PURGE_RXABORT, the writes for PURGE_TXABORT, the event
  // wait for kEndWait; `by` is the function that ends them.
  void EndPending(DWORD which, const char* by);
  DWORD Unsent();
  DWORD PendingWriteBytes() const;
  DWORD Ready(DWORD what);
  int PollTimeoutMs() const;
  DWORD AwaitService(Lock& lock, Clock::time_point until);
  bool PollForActivity(Lock& lock, int ownFd, DWORD what, Clock::time_point until);
  // Starts the service thread unless it runs; ERROR_NOT_ENOUGH_MEMORY when
  // the system refuses the thread.
  DWORD EnsureService();
  // Hands a request that cannot complete now to the service thread, or
  // completes it with the failure to start one.
  void Queue(std::deque<Request>& queue, Request& request);
  void ServiceLoop();

  std::unique_ptr<DeviceBackend> backend_;
  int wakeFd_;
  std::mutex mutex_;
  std::condition_variable changed_;  // completions, input, state changes
  std::vector<int> pollers_;         // wake-up descriptors of threads polling themselves
  std::thread service_;
  // Read by Wake without the lock: a backend that wakes an object with no
  // service thread, which polls the wake-up descriptor, makes no system call.
  std::atomic<bool> serviceStarted_ = false;
  bool stopping_ = false;
  bool closed_ = false;
  bool hangupSeen_ = false;  // the descriptor reported POLLHUP/POLLERR
  // The last PumpInput took everything the device held: its last Read came
  // back short.  Good only until the lock is next let go.
  bool inputDrained_ = false;
  bool hungUp_ = false;       // the connection is gone
  std::string hangupReason_;  // the system's reason for the hang-up
  DWORD readError_ = 0;       // a failure taking input, for the next read to report

  DCB dcb_{};
  COMMTIMEOUTS timeouts_{};
  DWORD inQueueSize_;
  DWORD outQueueSize_ = 0;
  DWORD mask_ = 0;
  DWORD history_ = 0;  // masked events not yet reported
  DWORD errors_ = 0;   // CE_ bits not yet reported
  std::optional<DWORD> modemLines_;
  // Bytes were written since the transmit queue was last found empty.
  bool txPending_ = false;
  // How long until the queue may be empty, as last asked; none since the
  // last write.
  std::optional<DWORD> txDrainMs_;
  std::deque<BYTE> input_;
  std::deque<Request> reads_;
  std::deque<Request> writes_;
  std::optional<Request> wait_;
  // The requests the last EndPending that ended any ended, for ExplainEnd:
  // never more than were pending at once.
  struct Ended {
    LPOVERLAPPED overlapped;
    const char* request;  // the function that started it
    const char* by;       // the function that ended it
  };
  std::vector<Ended> ended_;

  int activityWaiters_ = 0;
  std::uint64_t interruptions_ = 0;  // every Interrupt so far
  bool interruptPending_ = false;    // one no wait has taken yet
};

}  // namespace w32::posix

#endif  // TESSEL_WIN32_POSIX_DEVICE_H
