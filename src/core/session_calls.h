// The calls in flight on a session, so that a close never destroys what a
// running call uses.  A call enters a scope before it reaches the plug-in and
// leaves it afterwards; a close marks the session closing, so that calls
// starting later are refused, raises the record's callsCancelled, asks the
// plug-in once to abort the calls running (through its viTerminate with no
// job, which wakes the session's waits; they see the flag and end with
// VI_ERROR_ABORT), waits for the calls of other threads to leave, and
// only then lets the plug-in destroy its session.  Calls of the closing
// thread itself (a handler that closes its own session) are not waited for:
// the last of them to leave finishes the close.
#ifndef TESSEL_CORE_SESSION_CALLS_H
#define TESSEL_CORE_SESSION_CALLS_H

#include <functional>

#include "objects.h"

namespace core {

class CallScope {
 public:
  // Enters unless the session is not open (still opening, or closing).
  explicit CallScope(Session& session);
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

  explicit operator bool() const { return entered_; }

 private:
  Session& session_;
  bool entered_;
};

// Makes a session that is being opened open for calls.
void MarkOpen(Session& session);

// Closes the session once: marks it closing, raises callsCancelled, calls
// `abort` once, waits until the calls of other threads have left, then runs
// `destroy` (now, or when the calling thread's own calls on the session have
// left).  `abort` must wake every wait of those calls that the flag alone
// does not end.  False when the session was not open.
bool CloseWhenIdle(Session& session, const std::function<void()>& abort,
                   std::function<void()> destroy);

// True once a close has begun; long waits inside a call look at it.
bool IsClosing(Session& session);
// The same without the call lock, for a wait that holds a lock of its own.
bool CallsCancelled(Session& session);

}  // namespace core

#endif  // TESSEL_CORE_SESSION_CALLS_H
