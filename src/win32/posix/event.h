// An event object: manual- or auto-reset, process-local.  Devices keep the
// event of a request they have begun, so that completing it costs no second
// look-up of its handle.
#ifndef TESSEL_WIN32_POSIX_EVENT_H
#define TESSEL_WIN32_POSIX_EVENT_H

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "posix/handle_table.h"

namespace w32::posix {

class Event final : public Waitable {
 public:
  Event(bool manualReset, bool signalled) : manualReset_(manualReset), signalled_(signalled) {}

  void Set();
  void Reset();
  bool Wait(DWORD milliseconds) override;

 private:
  const bool manualReset_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Changed under the mutex; read without it by a reset, which has
  // nothing to do for an event that is not signalled.
  std::atomic<bool> signalled_;
};

}  // namespace w32::posix

#endif  // TESSEL_WIN32_POSIX_EVENT_H
