// Which processes use this user's shared port table.  A process id alone
// does not tell: ids are reused, and a live process with a reused id must
// not count as the owner of a port for ever.  So every process that opens a
// shared block keeps a named event open for its life, named after its id,
// its start time and the runtime directory; the system removes the event
// with the process's last handle.  A process counts as alive for the table
// while the event of its id and start time exists.
#ifndef TESSEL_CORE_WIN_PROCESS_MARKER_H
#define TESSEL_CORE_WIN_PROCESS_MARKER_H

#include <windows.h>

#include <string>

namespace core {

// The name of the event of the process with this id and start time, or ""
// when the process's start time cannot be read.
std::string ProcessMarkerName(HANDLE process, DWORD processId);

// Creates this process's event, once; false when it cannot.
bool MarkThisProcess();

}  // namespace core

#endif  // TESSEL_CORE_WIN_PROCESS_MARKER_H
