// Asynchronous jobs as the core sees them: it gives each job its id and
// knows which jobs of a session are pending until their completion is
// raised; the plug-in moves the data and completes its jobs on its own, as
// the device becomes ready.
#ifndef TESSEL_CORE_JOBS_H
#define TESSEL_CORE_JOBS_H

#include "objects.h"

namespace core {

// A new job of the session, started by `operation` ("viReadAsync",
// "viWriteAsync"): pending from now on, and starting until EndStart.  Its id
// is unique among the jobs of the process that are pending, never VI_NULL
// and never a small number.
ViJobId BeginJob(Session& session, const char* operation);

// The start of `job` is over with `status`.  A refused job is forgotten and
// `caller` left alone; a started one gets its id into `caller` (unless null)
// before a completion raised during the start goes out.
void EndStart(Session& session, ViJobId job, ViStatus status, ViPJobId caller);

// A raised I/O completion, named after the operation that started its job,
// which is over with it: back to be delivered, or null while the start of
// its job is still going on, which then delivers it.
std::unique_ptr<CoreEventRecord> CompleteJob(Session& session,
                                             std::unique_ptr<CoreEventRecord> completion);

bool HasJob(Session& session, ViJobId job);

// The plug-in's viTerminate: `job`, or with VI_NULL every call of the session
// in progress (a close's abort, which it never skips).  Terminations of one
// session take turns.
ViStatus TerminateCalls(Session& session, ViJobId job);

}  // namespace core

#endif  // TESSEL_CORE_JOBS_H
