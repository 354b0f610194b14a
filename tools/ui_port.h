// One port as the browser console uses it: its own session, opened once and
// kept, whose transfers take turns, and whose serial events are taken as
// they come and kept in a log that event streams follow.
#ifndef TESSEL_TOOLS_UI_PORT_H
#define TESSEL_TOOLS_UI_PORT_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "session.h"

namespace tool {

class UiPort {
 public:
  // Throws VisaFailure when the port does not open.
  UiPort(const ResourceManager& rm, const std::string& resource);
  ~UiPort();
  UiPort(const UiPort&) = delete;
  UiPort& operator=(const UiPort&) = delete;

  ViSession get() const { return instrument_.get(); }
  const std::string& resource() const { return instrument_.resource(); }

  // Each transfer whole, one after another: a query's answer is never
  // another's.  A line error a transfer meets goes into the log.
  std::string Write(const std::string& bytes);
  std::string Query(const std::string& command);
  std::string Read(std::size_t count);
  // The termination character the session has now, which the page may have set.
  std::string Termchar() const;
  // Changes the session's settings between two transfers, never under one.
  void Change(const std::function<void(ViSession)>& change);

  // Adds an entry to the log with the time it was made.
  void Log(nlohmann::json entry);
  // The log entries after number `seen`, waiting up to `wait` for one (or
  // until Stop); `seen` becomes the number of the last one returned.
  std::vector<nlohmann::json> EntriesAfter(std::uint64_t& seen, std::chrono::milliseconds wait);
  // The number of the last entry so far.
  std::uint64_t LastEntry();
  // The modem lines' states now, as a log entry.
  nlohmann::json Lines() const;
  // Ends the event watch and wakes every stream that waits; a transfer under
  // way is aborted, and none begins after.
  void Stop();
  bool stopped() const { return stopping_; }

 private:
  void WatchEvents();
  // Throws UsageFailure once the port is released.
  void CheckInUse() const;
  std::string Transfer(const std::function<std::string(Instrument&)>& transfer);

  Instrument instrument_;
  std::mutex transfersLock_;  // one transfer at a time on the session

  // Whether a transfer is under way, for Stop to abort it until it ends.
  class UnderWay;
  std::mutex underWayLock_;  // underWay_
  std::condition_variable underWayEnded_;
  bool underWay_ = false;

  std::mutex logLock_;  // log_, logEnd_
  std::condition_variable logChanged_;
  std::deque<nlohmann::json> log_;
  std::uint64_t logEnd_ = 0;  // the number of the last entry ever logged
  std::atomic<bool> stopping_{false};
  std::thread watcher_;
};

}  // namespace tool

#endif  // TESSEL_TOOLS_UI_PORT_H
