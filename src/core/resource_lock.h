// Locks on resources, shared by every process of the user.  A resource's
// lock is an flock on a file in the runtime directory: an exclusive lock
// holds it exclusively, the sessions of a shared lock hold it shared and the
// file names their access key.  flock belongs to the open file, so every
// session opens the file for itself and sessions of one process exclude each
// other as sessions of different processes do; the kernel drops the lock of
// a process that dies.  Taking a lock, and looking whether someone holds one,
// happen under a per-resource semaphore, so no one sees the file between a
// shared lock's taking and the writing of its key.  Every session with a
// lock also holds a second file shared, and is counted in that file's first
// word, which every process maps; the access check of every transfer reads
// the count, and only while it is above 0 tries the file exclusively,
// without the semaphore, for two system calls.
#ifndef TESSEL_CORE_RESOURCE_LOCK_H
#define TESSEL_CORE_RESOURCE_LOCK_H

#include "objects.h"

namespace core {

// viLock: VI_SUCCESS, or VI_SUCCESS_NESTED_EXCLUSIVE / _SHARED for a lock
// the session already holds; VI_ERROR_RSRC_LOCKED once `timeoutMs` passed.
ViStatus LockResource(Session& session, ViAccessMode type, ViUInt32 timeoutMs,
                      const char* requestedKey, char* accessKey);

// viUnlock: the exclusive lock goes before the shared one.
ViStatus UnlockResource(Session& session);

// Gives back every lock of the session (at its close).
void ReleaseLocks(Session& session);

// VI_ERROR_RSRC_LOCKED when another session holds a lock that keeps this one
// out, else VI_SUCCESS.
ViStatus CheckAccess(Session& session);

// VI_NO_LOCK, VI_EXCLUSIVE_LOCK or VI_SHARED_LOCK, as the session sees its
// resource.
ViAccessMode LockState(Session& session);

}  // namespace core

#endif  // TESSEL_CORE_RESOURCE_LOCK_H
