#include "jobs.h"

#include <algorithm>
#include <random>
#include <unordered_set>

#include "event_dispatcher.h"
#include "session_calls.h"

namespace core {

namespace {

// The job ids of the process: a Weyl sequence from a random start, so that
// an id comes again only after 2^32 others and no count, nor a small number
// a program keeps for "no job", is taken for one; once the sequence has gone
// round, the ids of jobs still pending are passed over.
class JobIds {
 public:
  ViJobId Take() {
    std::lock_guard guard(idsLock_);
    do {
      last_ += kStep;
    } while (last_ < kLowest || live_.contains(last_));
    live_.insert(last_);
    return last_;
  }

  void Release(ViJobId id) {
    std::lock_guard guard(idsLock_);
    live_.erase(id);
  }

 private:
  static constexpr ViJobId kStep = 0x9E3779B9;  // odd: every value once per round
  static constexpr ViJobId kLowest = 0x10000;

  std::mutex idsLock_;  // guards last_ and live_
  ViJobId last_ = std::random_device{}();
  std::unordered_set<ViJobId> live_;
};

JobIds& Ids() {
  static auto* ids = new JobIds;  // outlives every static user
  return *ids;
}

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
  return Ids().Take();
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
  if (std::erase(session.pendingJobs, job)) Ids().Release(job);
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
