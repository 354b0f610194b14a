// Events: manual- and auto-reset, process-local.
#include "posix/event.h"
#include "posix/timing.h"

namespace w32::posix {

void Event::Set() {
  std::lock_guard lock(mutex_);
  signalled_ = true;
  // An auto-reset event releases one waiter; a manual one all of them.
  if (manualReset_)
    changed_.notify_all();
  else
    changed_.notify_one();
}

// A request resets its event as it starts, when it mostly is not
// signalled: that costs no lock.
void Event::Reset() {
  if (!signalled_.load()) return;
  std::lock_guard lock(mutex_);
  signalled_ = false;
}

bool Event::Wait(DWORD milliseconds) {
  std::unique_lock lock(mutex_);
  if (!WaitFor(changed_, lock, milliseconds, [this] { return signalled_.load(); })) return false;
  if (!manualReset_) signalled_ = false;
  return true;
}

}  // namespace w32::posix

namespace w32 {

using posix::Event;

// The security attributes and the name are ignored: two calls with the same name make two
// independent events.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR) {
  return posix::InsertHandle(std::make_shared<Event>(manualReset != FALSE, initialState != FALSE));
}

BOOL SetEvent(HANDLE event) {
  auto object = posix::FindObject<Event>(event);
  if (!object) return FALSE;
  object->Set();
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  auto object = posix::FindObject<Event>(event);
  if (!object) return FALSE;
  object->Reset();
  return TRUE;
}

// Accepts whatever derives from Waitable; other handles give WAIT_FAILED with
// ERROR_INVALID_HANDLE. The local reference keeps the object alive if its handle is closed during
// the wait.
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  auto waitable = posix::FindObject<posix::Waitable>(object);
  if (!waitable) return WAIT_FAILED;
  return waitable->Wait(milliseconds) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

}  // namespace w32
