#include "session_calls.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace core {

namespace {

bool OthersInside(const Session& session, std::thread::id self) {
  return std::any_of(session.callers.begin(), session.callers.end(),
                     [self](std::thread::id caller) { return caller != self; });
}

bool Inside(const Session& session, std::thread::id self) {
  return std::find(session.callers.begin(), session.callers.end(), self) != session.callers.end();
}

}  // namespace

CallScope::CallScope(Session& session) : session_(session) {
  std::lock_guard guard(session.callLock);
  entered_ = session.callState == Session::CallState::Open;
  if (entered_) session.callers.push_back(std::this_thread::get_id());
}

CallScope::~CallScope() {
  if (!entered_) return;
  std::function<void()> destroy;
  {
    std::lock_guard guard(session_.callLock);
    auto& callers = session_.callers;
    callers.erase(std::find(callers.begin(), callers.end(), std::this_thread::get_id()));
    if (callers.empty()) destroy = std::exchange(session_.pendingDestroy, nullptr);
  }
  session_.callLeft.notify_all();
  if (destroy) destroy();
}

void MarkOpen(Session& session) {
  std::lock_guard guard(session.callLock);
  session.callState = Session::CallState::Open;
}

bool CloseWhenIdle(Session& session, const std::function<void()>& abort,
                   std::function<void()> destroy) {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock guard(session.callLock);
  if (session.callState != Session::CallState::Open) return false;
  session.callState = Session::CallState::Closing;
  // Raised before the abort, and never lowered: a call that has not yet
  // reached a wait when the abort comes finds it there when it gets to one.
  std::atomic_ref<ViUInt32>(session.record.callsCancelled).store(1);
  guard.unlock();
  abort();
  guard.lock();
  session.callLeft.wait(guard, [&] { return !OthersInside(session, self); });
  if (Inside(session, self)) {
    session.pendingDestroy = std::move(destroy);
    return true;
  }
  guard.unlock();
  destroy();
  return true;
}

bool IsClosing(Session& session) {
  std::lock_guard guard(session.callLock);
  return session.callState == Session::CallState::Closing;
}

bool CallsCancelled(Session& session) {
  return std::atomic_ref<ViUInt32>(session.record.callsCancelled).load() != 0;
}

}  // namespace core
