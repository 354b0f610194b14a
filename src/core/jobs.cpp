#include "jobs.h"

#include <algorithm>
#include <atomic>

#include "event_dispatcher.h"
#include "session_calls.h"

namespace core {

namespace {

bool PumpWanted(const Session& session) {
  auto found = session.enabledMechanisms.find(VI_EVENT_IO_COMPLETION);
  const bool handled = found != session.enabledMechanisms.end() && (found->second & VI_HNDLR);
  return handled && !session.pendingJobs.empty();
}

void UpdatePumpingLocked(Session& session) {
  if (session.dispatcher) session.dispatcher->SetPumping(PumpWanted(session));
}

}  // namespace

ViJobId NewJobId() {
  static std::atomic<ViJobId> last{0};
  ViJobId id;
  do {
    id = ++last;
  } while (id == VI_NULL);
  return id;
}

void AddJob(Session& session, ViJobId job) {
  {
    std::lock_guard guard(session.eventLock);
    session.pendingJobs.push_back(job);
    UpdatePumpingLocked(session);
  }
  session.eventArrived.notify_all();  // a waiter starts advancing it
}

void EndJob(Session& session, ViJobId job) {
  std::lock_guard guard(session.eventLock);
  std::erase(session.pendingJobs, job);
  UpdatePumpingLocked(session);
}

bool HasJob(Session& session, ViJobId job) {
  std::lock_guard guard(session.eventLock);
  return std::find(session.pendingJobs.begin(), session.pendingJobs.end(), job) !=
         session.pendingJobs.end();
}

bool HasJobs(Session& session) {
  std::lock_guard guard(session.eventLock);
  return !session.pendingJobs.empty();
}

void AdvanceJobs(Session& session) {
  CallScope call(session);
  if (!call || !session.operations) return;
  auto wait = session.operations->Get<vcore_op::WaitOnEvent>("viWaitOnEvent");
  if (!wait) return;
  std::lock_guard step(session.jobLock);
  wait(&session.record, VI_EVENT_IO_COMPLETION, VI_TMO_IMMEDIATE, nullptr, nullptr);
}

namespace {

vcore_op::Terminate TerminateOf(const Session& session) {
  return session.operations ? session.operations->Get<vcore_op::Terminate>("viTerminate") : nullptr;
}

}  // namespace

ViStatus TerminateCalls(Session& session, ViJobId job) {
  auto terminate = TerminateOf(session);
  if (!terminate) return VI_ERROR_NSUP_OPER;
  std::lock_guard step(session.jobLock);
  return terminate(&session.record, VI_NULL, job);
}

void TryTerminateCalls(Session& session) {
  auto terminate = TerminateOf(session);
  std::unique_lock step(session.jobLock, std::try_to_lock);
  if (terminate && step) terminate(&session.record, VI_NULL, VI_NULL);
}

void UpdatePumping(Session& session) {
  std::lock_guard guard(session.eventLock);
  UpdatePumpingLocked(session);
}

}  // namespace core
