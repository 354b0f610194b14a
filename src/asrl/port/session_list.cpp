#include "port/session_list.h"

#include <algorithm>

void SessionList::Add(CoreSessionRecord* session) {
  std::lock_guard hold(sessionsLock_);
  sessions_.push_back(session);
}

SessionList::Removal SessionList::Remove(CoreSessionRecord* session) {
  std::lock_guard hold(sessionsLock_);
  const auto found = std::find(sessions_.begin(), sessions_.end(), session);
  if (found == sessions_.end()) return Removal::NotListed;
  sessions_.erase(found);
  return sessions_.empty() ? Removal::RemovedLast : Removal::Removed;
}
