// viReadAsync, viWriteAsync and viTerminate of a serial session, and the
// session's job driver.  The driver, a thread started with the first job,
// advances the job as far as it can without waiting, then sleeps until the
// port's device has input (a read) or room (a write), or until an abort wakes
// the port's waiters; with no job pending it sleeps until one starts.  A
// termination advances the job itself.
#include <mutex>
#include <utility>

#include "frame/vcore.h"
#include "port/port_entry.h"
#include "session/async_jobs.h"
#include "session/port_operations.h"
#include "session/port_pause.h"
#include "session/serial_instr_sesn.h"

namespace {

// A closing session's job is pumped this often before it is completed as it
// stands.
constexpr int kMaxClosingPasses = 8;

w32::DWORD WINAPI JobDriverMain(w32::LPVOID session) {
  static_cast<SerialInstrSesn*>(session)->DriveJobs();
  return 0;
}

}  // namespace

ViStatus SerialInstrSesn::CheckCompletionEnabled() {
  ViUInt16 enabled = 0;
  if (vcoreEventIsEnabled(coreSession, VI_EVENT_IO_COMPLETION, &enabled) < VI_SUCCESS) {
    return VI_ERROR_QUEUE_ERROR;
  }
  if (enabled == 0) return VI_ERROR_QUEUE_ERROR;
  return enabled == 1 ? VI_SUCCESS : VI_ERROR_NIMPL_OPER;
}

// The core has put the new job's id into the job-id location.
ViStatus SerialInstrSesn::StartJob(ViByte* buffer, ViUInt32 count, ViJobId* jobId,
                                   ViUInt16 isRead) {
  if (asyncJob.jobId != 0) return VI_ERROR_IN_PROGRESS;
  if (const ViStatus enabled = CheckCompletionEnabled(); enabled < VI_SUCCESS) return enabled;
  if (count == 0) return VI_ERROR_NIMPL_OPER;
  // Refused as the synchronous transfers refuse it: a job would only end
  // with the failure of its first transfer.
  if (!buffer) return VI_ERROR_INV_PARAMETER;
  if (const ViStatus driven = StartJobDriver(); driven < VI_SUCCESS) return driven;
  PortEntry& port = *portEntry;
  Direction& direction = session::DirectionOf(port, isRead);
  if (direction.Claim(CallBudget(0)) < VI_SUCCESS) return VI_ERROR_IN_PROGRESS;
  AsyncJob job;
  if (vcoreEventCreate(coreSession, VI_EVENT_IO_COMPLETION, &job.primaryEvent,
                       &job.secondaryEvent) < VI_SUCCESS) {
    direction.Release();
    return VI_ERROR_QUEUE_ERROR;
  }
  job.jobId = jobId ? *jobId : 0;
  job.jobBuffer = buffer;
  job.requestCount = count;
  job.isReadJob = isRead;
  asyncJob = job;
  jobStarted.notify_one();
  return VI_SUCCESS;
}

ViStatus SerialInstrSesn::viReadAsync(ViByte* buffer, ViUInt32 count, ViJobId* jobId) {
  std::lock_guard job(jobLock);
  return StartJob(buffer, count, jobId, 1);
}

// A write job sends the bytes as they are: last-bit END would need every
// byte staged, which a job that runs in pieces cannot do.
ViStatus SerialInstrSesn::viWriteAsync(const ViByte* buffer, ViUInt32 count, ViJobId* jobId) {
  const SessionIoSettings settings = CallSettings();
  if (session::SendsEnd(settings, VI_ASRL_END_LAST_BIT)) return VI_ERROR_NIMPL_OPER;
  if (portEntry->Identity().Parallel()) return VI_ERROR_NIMPL_OPER;
  std::lock_guard job(jobLock);
  const ViStatus started = StartJob(const_cast<ViByte*>(buffer), count, jobId, 0);
  if (started < VI_SUCCESS) return started;
  ViUInt32 written = 0;
  const ViStatus begun = session::BeginWrite(*portEntry, buffer, count, &written);
  asyncJob.doneCount = written;
  if (begun == VI_SUCCESS_SYNC) {
    asyncJob.writeStage = session::kSendData;
  } else if (begun < VI_SUCCESS) {
    session::Complete(*portEntry, coreSession, asyncJob, begun);
  } else {
    asyncJob.writeStage = session::kDataPending;
  }
  return VI_SUCCESS;
}

bool SerialInstrSesn::JobAdvances() const {
  return asyncJob.jobId != 0 && asyncJob.primaryEvent && !asyncJob.secondaryEvent;
}

// Under jobLock.  A job whose second record is not null is left alone.
ViStatus SerialInstrSesn::PumpJob() {
  if (!JobAdvances()) return VI_ERROR_TMO;
  const SessionIoSettings settings = CallSettings();
  if (asyncJob.isReadJob)
    return session::PumpReadJob(*portEntry, coreSession, asyncJob, settings, 0);
  return session::PumpWriteJob(*portEntry, coreSession, asyncJob, settings, 0);
}

// Only the job's own direction is asked to end: the other direction may be
// another session's transfer.
void SerialInstrSesn::AbortJob() {
  session::DirectionOf(*portEntry, asyncJob.isReadJob).RequestAbort();
  WakePortWaiters(*portEntry);
  PumpJob();
}

// Under jobLock.  The thread is created once, at the first job: an idle
// session then costs one sleeping thread, and no job waits for a thread to
// start.
ViStatus SerialInstrSesn::StartJobDriver() {
  if (jobDriver) return VI_SUCCESS;
  jobDriverStop = false;
  jobDriver = w32::CreateThread(nullptr, 0, JobDriverMain, this, 0, nullptr);
  return jobDriver ? VI_SUCCESS : VI_ERROR_SYSTEM_ERROR;
}

// The ticket is taken before the job is looked at, so that an abort or a
// close between the look and the pause still ends the pause.
void SerialInstrSesn::DriveJobs() {
  std::unique_lock job(jobLock);
  for (;;) {
    jobStarted.wait(job, [this] { return jobDriverStop || JobAdvances(); });
    if (jobDriverStop) return;
    const PauseTicket ticket = TakePauseTicket(*portEntry);
    PumpJob();
    if (!JobAdvances()) continue;
    const w32::DWORD readiness =
        asyncJob.isReadJob ? w32::COMM_ACTIVITY_INPUT : w32::COMM_ACTIVITY_OUTPUT;
    job.unlock();
    PauseOnPort(*portEntry, readiness, VI_TMO_INFINITE, ticket);
    job.lock();
  }
}

// After EndAsyncJob: with no job left the driver is in, or on its way to,
// its wait for the next one, which the stop request ends.
void SerialInstrSesn::StopJobDriver() {
  w32::HANDLE driver = nullptr;
  {
    std::lock_guard job(jobLock);
    driver = std::exchange(jobDriver, nullptr);
    jobDriverStop = true;
  }
  if (!driver) return;
  jobStarted.notify_one();
  w32::WaitForSingleObject(driver, w32::INFINITE);
  w32::CloseHandle(driver);
}

// Without a job id every call of the session in progress ends with
// VI_ERROR_ABORT, the pending job included: the transfers look at their
// token whenever they would pause, and the wake-up ends the pause they are
// in.  With the id of the pending job only that job ends.  Other sessions'
// transfers on the port go on either way.
ViStatus SerialInstrSesn::viTerminate(ViUInt16 degree, ViJobId jobId) {
  if (degree != VI_NULL) return VI_ERROR_INV_DEGREE;
  if (jobId == VI_NULL) {
    ++cancel.terminations;
    WakePortWaiters(*portEntry);
  }
  std::lock_guard job(jobLock);
  if (asyncJob.jobId != 0 && (jobId == VI_NULL || jobId == asyncJob.jobId)) {
    AbortJob();
    return VI_SUCCESS;
  }
  return jobId == VI_NULL ? VI_SUCCESS : VI_ERROR_INV_JOB_ID;
}

// A job the pumps cannot advance (a second event record) is completed with
// the abort as it stands; any other takes what is waiting and completes
// within a pass or two.
void SerialInstrSesn::EndAsyncJob() {
  std::lock_guard job(jobLock);
  for (int pass = 0; asyncJob.jobId != 0; ++pass) {
    if (pass == kMaxClosingPasses || !asyncJob.primaryEvent || asyncJob.secondaryEvent) {
      session::Complete(*portEntry, coreSession, asyncJob, VI_ERROR_ABORT);
      return;
    }
    AbortJob();
  }
}
