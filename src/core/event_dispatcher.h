// The thread that runs a session's handlers.  Occurrences are raised on
// threads that must not run application code (the plug-in's monitor, or the
// thread that completes a job), so the raiser only posts them here; the
// thread sleeps until something is posted.
#ifndef TESSEL_CORE_EVENT_DISPATCHER_H
#define TESSEL_CORE_EVENT_DISPATCHER_H

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "objects.h"

namespace core {

class EventDispatcher {
 public:
  explicit EventDispatcher(std::weak_ptr<Session> session);
  ~EventDispatcher();
  EventDispatcher(const EventDispatcher&) = delete;
  EventDispatcher& operator=(const EventDispatcher&) = delete;

  void Post(std::unique_ptr<CoreEventRecord> occurrence);

 private:
  struct State {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::unique_ptr<CoreEventRecord>> posted;
    bool stop = false;
  };

  static void Run(const std::shared_ptr<State>& state, const std::weak_ptr<Session>& session);

  // Shared with the thread: a handler that closes its own session destroys
  // the dispatcher on the thread itself, which then runs on to its end.
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace core

#endif  // TESSEL_CORE_EVENT_DISPATCHER_H
