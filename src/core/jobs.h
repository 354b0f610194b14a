// Asynchronous jobs as the core sees them: it gives each job its id, knows
// which jobs of a session are pending until their completion is raised, and
// asks the plug-in to advance them; the plug-in moves the data.
#ifndef TESSEL_CORE_JOBS_H
#define TESSEL_CORE_JOBS_H

#include <chrono>

#include "objects.h"

namespace core {

// How often a pending job is looked at by a thread that waits for it: the
// plug-in advances a job only when asked, and never blocks when asked.
constexpr std::chrono::milliseconds kJobStepInterval{1};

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
bool HasJobs(Session& session);

// One step of the plug-in's pending jobs (its viWaitOnEvent, which never
// blocks); a completion is raised from inside it.
void AdvanceJobs(Session& session);

// The plug-in's viTerminate: `job`, or with VI_NULL every call of the session
// in progress.  Steps of the jobs never overlap: the plug-in's job record has
// no lock of its own.
ViStatus TerminateCalls(Session& session, ViJobId job);

// Starts or stops the dispatcher's advancing of jobs: on while a job is
// pending and a handler is enabled for its completion.
void UpdatePumping(Session& session);

}  // namespace core

#endif  // TESSEL_CORE_JOBS_H
