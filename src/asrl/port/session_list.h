// The sessions of this process on one port, in order of opening.  Opens and
// closes change it; the port's event monitor walks it to raise an event in
// every session.  Only this process's threads ever see it, so it needs no
// lock shared with other processes: a close never waits for another process.
#ifndef TESSEL_ASRL_PORT_SESSION_LIST_H
#define TESSEL_ASRL_PORT_SESSION_LIST_H

#include <list>
#include <mutex>

#include "frame/lock_ranks.h"
#include "ordered_mutex.h"
#include "plugin_abi.h"

class SessionList {
 public:
  enum class Removal { NotListed, Removed, RemovedLast };

  void Add(CoreSessionRecord* session);
  // RemovedLast tells the caller that the port has no session left.
  Removal Remove(CoreSessionRecord* session);

  // Calls visit(session) for each session, holding the list: a session
  // taken off the list is not visited once Remove has returned.
  template <typename Visit>
  void ForEach(Visit visit) const {
    std::lock_guard hold(sessionsLock_);
    for (CoreSessionRecord* session : sessions_) visit(session);
  }

 private:
  mutable OrderedMutex<lock_rank::kSessionList> sessionsLock_;
  std::list<CoreSessionRecord*> sessions_;
};

#endif  // TESSEL_ASRL_PORT_SESSION_LIST_H
