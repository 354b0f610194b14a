// The parts of an asynchronous job that the session's job operations and the
// pumps of the port share.
#ifndef TESSEL_ASRL_SESSION_ASYNC_JOBS_H
#define TESSEL_ASRL_SESSION_ASYNC_JOBS_H

#include "port/direction.h"
#include "session/serial_instr_sesn.h"
#include "session/session_io_settings.h"
#include "visa.h"

class PortEntry;

namespace session {

// The stages of a write job.
enum WriteStage : ViUInt32 {
  kSendData = 0,
  kDataPending = 1,
  kDataDone = 2,
  kSendTermChar = 3,
  kTermCharPending = 4,
  kFinish = 5,
};

// The direction a job holds while it runs.
Direction& DirectionOf(PortEntry& port, ViUInt16 isRead);
// The job is over: the session is idle again before the event goes out.
ViStatus Complete(PortEntry& port, CoreSessionRecord* coreSession, AsyncJob& job, ViStatus status);
// Whether the session ends its writes the way endOut names.
bool SendsEnd(const SessionIoSettings& settings, ViUInt16 endOut);

}  // namespace session

#endif  // TESSEL_ASRL_SESSION_ASYNC_JOBS_H
