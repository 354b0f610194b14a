// viLock and viUnlock: locks on the resource of an instrument session.
#include "api_guard.h"
#include "objects.h"
#include "resource_lock.h"
#include "session_calls.h"
#include "session_route.h"

using namespace core;

extern "C" {

// The handle is looked up first; when no instrument session answers to it, NotAnInstrument chooses
// the status.
ViStatus viLock(ViSession vi, ViAccessMode lockType, ViUInt32 timeout, ViConstKeyId requestedKey,
                ViChar accessKey[]) {
  return ApiCall("viLock", vi, [&]() -> ViStatus {
    auto session = FindInstrument(vi);
    if (!session) return NotAnInstrument(vi);
    // The scope lives until the lambda returns, so it covers the whole LockResource call; if it
    // tests false, no lock is tried.
    CallScope call(*session);
    if (!call) return VI_ERROR_INV_OBJECT;
    return LockResource(*session, lockType, timeout, requestedKey, accessKey);
  });
}

ViStatus viUnlock(ViSession vi) {
  return ApiCall("viUnlock", vi, [&]() -> ViStatus {
    auto session = FindInstrument(vi);
    if (!session) return NotAnInstrument(vi);
    // As in viLock, the session must be found before the scope can be built on it.
    CallScope call(*session);
    if (!call) return VI_ERROR_INV_OBJECT;
    return UnlockResource(*session);
  });
}

}  // extern "C"
