// The per-user directory that holds the shared blocks and lock files every
// process of one user opens by name.  It is closed to other users, so no one
// else can write this user's port table or hold its locks.
#ifndef TESSEL_CORE_RUNTIME_DIR_H
#define TESSEL_CORE_RUNTIME_DIR_H

#include <string>

#include "visa.h"

namespace core {

// TESSEL_RUNTIME_DIR, else ${XDG_RUNTIME_DIR:-/tmp}/tessel-<uid>; not touched.
std::string RuntimeDirPath();

// The runtime directory, created mode 0700 when missing.  A directory that is
// not this user's own, or that its group or others can reach (or a symbolic
// link, or no directory), is refused with VI_ERROR_SYSTEM_ERROR; standard
// error says why, once for each refusal.
ViStatus OpenRuntimeDir(std::string* path);

// The file of the object called name: its name with every character outside
// [A-Za-z0-9._-] written as %XX, then suffix (which tells the kinds apart), so
// no name can leave the directory.  Opens the directory as OpenRuntimeDir does.
ViStatus RuntimeObjectPath(const char* name, const char* suffix, std::string* path);

// open(2) of an object file: never through a symbolic link, never inherited
// across exec (an inherited lock file would keep its lock after a crash),
// created readable by this user only.
int OpenObjectFile(const std::string& path, int flags);

// flock(2), resumed after signals.
int LockObjectFile(int fd, int operation);

}  // namespace core

#endif  // TESSEL_CORE_RUNTIME_DIR_H
