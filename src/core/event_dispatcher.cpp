#include "event_dispatcher.h"

#include "events.h"

namespace core {

EventDispatcher::EventDispatcher(std::weak_ptr<Session> session)
    : state_(std::make_shared<State>()),
      thread_(&EventDispatcher::Run, state_, std::move(session)) {}

// Stops the thread; its own handler closing the session cannot wait for
// itself, so there the thread is let go and ends after the handler returns.
EventDispatcher::~EventDispatcher() {
  {
    std::lock_guard guard(state_->lock);
    state_->stop = true;
  }
  state_->wake.notify_all();
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void EventDispatcher::Post(std::unique_ptr<CoreEventRecord> occurrence) {
  {
    std::lock_guard guard(state_->lock);
    state_->posted.push_back(std::move(occurrence));
  }
  state_->wake.notify_all();
}

void EventDispatcher::Run(const std::shared_ptr<State>& state,
                          const std::weak_ptr<Session>& weakSession) {
  for (;;) {
    std::unique_ptr<CoreEventRecord> next;
    {
      std::unique_lock guard(state->lock);
      state->wake.wait(guard, [&] { return state->stop || !state->posted.empty(); });
      if (state->stop) return;
      next = std::move(state->posted.front());
      state->posted.pop_front();
    }
    // Held only while it is used: the last reference may go here, after a
    // handler closed the session, and then the loop ends on `stop`.
    std::shared_ptr<Session> session = weakSession.lock();
    if (!session) return;
    DeliverToHandlers(*session, std::move(next));
  }
}

}  // namespace core
