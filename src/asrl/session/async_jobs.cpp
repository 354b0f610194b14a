// The steps of an asynchronous job on its port.  A session has at most one
// job; it claims its port direction when it starts and keeps it until it
// completes.  Completion fills the core's event records, frees the direction
// and the session, then raises VI_EVENT_IO_COMPLETION, so that whoever
// receives the event may start the next job at once.
#include <algorithm>

#include "frame/vcore.h"
#include "port/port_entry.h"
#include "port/serial_port.h"
#include "session/async_jobs.h"
#include "session/port_operations.h"
#include "session/port_pause.h"
#include "session/serial_instr_sesn.h"
#include "session/transfer.h"

namespace {

// The pumps look, they never wait: a job's time is the application's.
constexpr ViUInt32 kLookOnly = 0;

void FillRecord(CoreEventRecord* record, const AsyncJob& job, ViStatus status) {
  if (!record) return;
  record->jobBuffer = job.jobBuffer;
  record->doneCount = job.doneCount;
  record->jobId = job.jobId;
  record->status = status;
}

}  // namespace

Direction& session::DirectionOf(PortEntry& port, ViUInt16 isRead) {
  return isRead ? port.Reading() : port.Writing();
}

ViStatus session::Complete(PortEntry& port, CoreSessionRecord* coreSession, AsyncJob& job,
                           ViStatus status) {
  FillRecord(job.primaryEvent, job, status);
  FillRecord(job.secondaryEvent, job, status);
  CoreEventRecord* first = job.primaryEvent;
  CoreEventRecord* second = job.secondaryEvent;
  DirectionOf(port, job.isReadJob).Release();
  job = AsyncJob{};
  vcoreEventRaise(coreSession, first, second);
  return VI_SUCCESS;
}

bool session::SendsEnd(const SessionIoSettings& settings, ViUInt16 endOut) {
  return settings.sendEndEnabled != 0 && settings.endOut == endOut;
}

void session::AbortIo(PortEntry& port) {
  port.Reading().RequestAbort();
  port.Writing().RequestAbort();
  WakePortWaiters(port);
}

ViStatus session::BeginWrite(PortEntry& port, const ViByte* buffer, ViUInt32 count,
                             ViUInt32* written) {
  return port.Device()->BeginWrite(buffer, count, written);
}

ViStatus session::EndWrite(PortEntry& port, ViUInt32* written, ViUInt32 timeoutMs) {
  return port.Device()->EndWrite(written, timeoutMs);
}

ViStatus session::PumpReadJob(PortEntry& port, CoreSessionRecord* coreSession, AsyncJob& job,
                              const SessionIoSettings& settings, ViUInt32) {
  for (;;) {
    // A device that is gone ends the job with its error; it would
    // otherwise wait for bytes that never come.
    ViUInt32 available = 0;
    const ViStatus counted = session::GetAvailableCount(port, &available);
    if (counted < VI_SUCCESS && available == 0) return Complete(port, coreSession, job, counted);
    if (available == 0) {
      if (!port.Reading().AbortRequested()) return VI_ERROR_TMO;
      return Complete(port, coreSession, job, VI_ERROR_ABORT);
    }
    ViUInt32 delivered = 0;
    const ViUInt32 wanted = std::min(available, job.requestCount - job.doneCount);
    const ViStatus status =
        session::ReadData(port, settings, job.jobBuffer + job.doneCount, wanted, &delivered);
    job.doneCount += delivered;
    if (status != VI_SUCCESS_MAX_CNT) return Complete(port, coreSession, job, status);
    if (job.doneCount >= job.requestCount) {
      return Complete(port, coreSession, job, VI_SUCCESS_MAX_CNT);
    }
    if (!port.Reading().AbortRequested()) return VI_ERROR_TMO;
  }
}

ViStatus session::PumpWriteJob(PortEntry& port, CoreSessionRecord* coreSession, AsyncJob& job,
                               const SessionIoSettings& settings, ViUInt32) {
  ViStatus status = VI_ERROR_TMO;
  for (;;) {
    const bool aborted = port.Writing().AbortRequested();
    ViUInt32 written = 0;
    switch (job.writeStage) {
      case kSendData: {
        if (job.doneCount >= job.requestCount) {
          job.writeStage = kDataDone;
          break;
        }
        if (aborted) {
          status = VI_ERROR_ABORT;
          job.writeStage = kFinish;
          break;
        }
        const ViStatus begun = session::BeginWrite(port, job.jobBuffer + job.doneCount,
                                                   job.requestCount - job.doneCount, &written);
        job.doneCount += written;
        if (begun == VI_SUCCESS_SYNC) return VI_ERROR_TMO;
        if (begun < VI_SUCCESS) {
          status = begun;
          job.writeStage = kFinish;
        } else {
          job.writeStage = kDataPending;
        }
        break;
      }
      case kDataPending: {
        const ViStatus ended =
            session::EndWrite(port, &written, aborted ? VI_TMO_INFINITE : kLookOnly);
        if (ended == VI_ERROR_TMO && !aborted) return VI_ERROR_TMO;
        job.doneCount += written;
        if (ended >= VI_SUCCESS) {
          job.writeStage = kSendData;
        } else {
          status = ended;
          job.writeStage = kFinish;
        }
        break;
      }
      case kDataDone:
        if (SendsEnd(settings, VI_ASRL_END_TERMCHAR)) {
          job.writeStage = kSendTermChar;
        } else {
          status = VI_SUCCESS;
          job.writeStage = kFinish;
        }
        break;
      case kSendTermChar: {
        if (aborted) {
          status = VI_ERROR_ABORT;
          job.writeStage = kFinish;
          break;
        }
        const ViStatus begun = session::BeginWrite(port, &settings.termChar, 1, &written);
        if (begun == VI_SUCCESS_SYNC && written == 0) return VI_ERROR_TMO;
        if (begun == VI_SUCCESS_SYNC || begun < VI_SUCCESS) {
          status = written == 1 ? VI_SUCCESS : begun;
          job.writeStage = kFinish;
        } else {
          job.writeStage = kTermCharPending;
        }
        break;
      }
      case kTermCharPending: {
        const ViStatus ended =
            session::EndWrite(port, &written, aborted ? VI_TMO_INFINITE : kLookOnly);
        if (ended == VI_ERROR_TMO && !aborted) return VI_ERROR_TMO;
        if (ended >= VI_SUCCESS && written == 0) {
          job.writeStage = kSendTermChar;
        } else {
          status = written == 1 ? VI_SUCCESS : ended;
          job.writeStage = kFinish;
        }
        break;
      }
      default: {
        if (port.Line().FlushAfterWrite()) {
          const ViStatus flushed = session::DrainOutput(port, CallBudget(settings.timeoutMs));
          if (flushed < VI_SUCCESS) status = flushed;
        }
        if (SendsEnd(settings, VI_ASRL_END_BREAK) &&
            port.Line().SendBreak(*port.Device(), settings.breakLength) < VI_SUCCESS) {
          status = VI_ERROR_IO;
        }
        return Complete(port, coreSession, job, status);
      }
    }
  }
}
