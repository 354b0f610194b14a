// A serial INSTR session: one application session on one port.  Every
// session of the process on a port shares that port's PortEntry; the session
// keeps only its own I/O settings and its asynchronous job.
#ifndef TESSEL_ASRL_SESSION_SERIAL_INSTR_SESN_H
#define TESSEL_ASRL_SESSION_SERIAL_INSTR_SESN_H

#include <atomic>
#include <mutex>

#include "frame/lock_ranks.h"
#include "frame/sesn_base.h"
#include "ordered_mutex.h"
#include "session/session_io_settings.h"
#include "w32.h"

class PortEntry;

// The session's pending asynchronous transfer; jobId 0 means none.
struct AsyncJob {
  ViUInt32 jobId = 0;
  CoreEventRecord* primaryEvent = nullptr;
  CoreEventRecord* secondaryEvent = nullptr;
  ViByte* jobBuffer = nullptr;
  ViUInt32 requestCount = 0;
  ViUInt32 doneCount = 0;
  ViUInt16 isReadJob = 0;
  ViUInt32 writeStage = 0;
};

// The event types every serial session declares to the core, in order.
extern const ViEventType kSessionEventTypes[8];

class SerialInstrSesn : public SesnBase {
 public:
  explicit SerialInstrSesn(CoreSessionRecord* session) : coreSession(session) {}
  // Closes the session unless viClose is what destroys it.
  ~SerialInstrSesn() override;
  SerialInstrSesn(const SerialInstrSesn&) = delete;
  SerialInstrSesn& operator=(const SerialInstrSesn&) = delete;

  ViStatus LookupAttribute(const char* name, ViUInt16* found, ViUInt16* typeCode, ViUInt32* attrId,
                           void* unused) override;
  // Leaves the port (closing it after its last session), unbinds the core's
  // record and destroys this object.  Always succeeds.
  ViStatus viClose() override;
  ViStatus viGetAttribute(ViAttr attribute, void* value) override;
  ViStatus viSetAttribute(ViAttr attribute, ViAttrState value) override;
  ViStatus viTerminate(ViUInt16 degree, ViJobId jobId) override;
  ViStatus viWrite(const ViByte* buffer, ViUInt32 count, ViUInt32* written) override;
  ViStatus viRead(ViByte* buffer, ViUInt32 count, ViUInt32* read) override;
  ViStatus viReadAsync(ViByte* buffer, ViUInt32 count, ViJobId* jobId) override;
  ViStatus viWriteAsync(const ViByte* buffer, ViUInt32 count, ViJobId* jobId) override;
  ViStatus viAssertTrigger(ViUInt16 protocol) override;
  ViStatus viReadSTB(ViUInt16* status) override;
  ViStatus viClear() override;
  ViStatus viSetBuf(ViUInt16 mask, ViUInt32 size) override;
  ViStatus viFlush(ViUInt16 mask) override;
  ViStatus viEnableEvent(ViEventType type, ViUInt16 mechanism, ViEventFilter context) override;
  ViStatus viDisableEvent(ViEventType type, ViUInt16 mechanism) override;

  // Joins (or first opens) the port of coreSession's interface number and
  // binds the session to the core's record.  The name and the open time-out
  // are not looked at.
  virtual ViStatus OpenSession(const char* name, ViAccessMode mode, ViUInt32 openTimeout);

  // The settings one call runs with: ioSettings as they are when it starts,
  // and the call's budget, made before the copy so that a close or a
  // termination that comes while the call waits for the copy still ends it.
  SessionIoSettings CallSettings() const;

  CoreSessionRecord* coreSession;
  ViUInt16 closeDone = 0;   // 1 once viClose is destroying the object
  ViUInt16 destroying = 0;  // 1 while the destructor runs viClose
  AsyncJob asyncJob;
  SessionIoSettings ioSettings;
  PortEntry* portEntry = nullptr;
  // Threads may share a session: its settings change under this lock.
  mutable OrderedMutex<lock_rank::kSessionSettings> settingsLock;
  // What ends the session's calls early: viTerminate without a job, and the
  // core's close.
  CallCancel cancel;
  // The job is started by the application's thread, advanced by the job
  // driver and ended by whichever completes it first: the driver, a
  // termination or the close.  jobLock guards asyncJob, jobDriver,
  // jobDriverStop and jobStarted's waits.
  OrderedMutex<lock_rank::kSessionJob> jobLock;
  OrderedCondition jobStarted;
  bool jobDriverStop = false;
  w32::HANDLE jobDriver = nullptr;  // from the first job to the close

  // The job driver's thread: advances the job while one is pending and
  // sleeps between steps until the port's device is ready for it.
  void DriveJobs();

 private:
  ViStatus TakePort(ViUInt16 port, ViAccessMode mode, bool isNew);
  void Bind();
  // Aborts a pending job and lets it complete, so that its direction is
  // given back: a closed session would otherwise keep it for ever.
  void EndAsyncJob();
  ViStatus StartJobDriver();
  // Ends the driver; the session has no job by then.
  void StopJobDriver();
  // The parts of the asynchronous operations, run under jobLock.
  ViStatus CheckCompletionEnabled();
  ViStatus StartJob(ViByte* buffer, ViUInt32 count, ViJobId* jobId, ViUInt16 isRead);
  bool JobAdvances() const;
  ViStatus PumpJob();
  void AbortJob();
};

#endif  // TESSEL_ASRL_SESSION_SERIAL_INSTR_SESN_H
