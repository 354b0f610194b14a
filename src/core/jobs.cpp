#include "jobs.h"

#include <algorithm>
#include <random>
#include <unordered_set>

#include "events.h"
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

std::vector<PendingJob>::iterator FindJobLocked(Session& session, ViJobId job) {
  return std::find_if(session.pendingJobs.begin(), session.pendingJobs.end(),
                      [job](const PendingJob& pending) { return pending.id == job; });
}

void ForgetJobLocked(Session& session, std::vector<PendingJob>::iterator job) {
  Ids().Release(job->id);
  session.pendingJobs.erase(job);
}

}  // namespace

ViJobId BeginJob(Session& session, const char* operation) {
  const ViJobId id = Ids().Take();
  std::lock_guard guard(session.eventLock);
  session.pendingJobs.push_back({id, operation, true, nullptr});
  return id;
}

// The id is in the caller's hands before the job stops starting: from then
// on its completion may reach a handler or a waiter at any moment.
void EndStart(Session& session, ViJobId job, ViStatus status, ViPJobId caller) {
  if (status >= VI_SUCCESS && caller) *caller = job;
  std::unique_ptr<CoreEventRecord> held;
  {
    std::lock_guard guard(session.eventLock);
    auto found = FindJobLocked(session, job);
    if (found == session.pendingJobs.end()) return;
    if (status < VI_SUCCESS) return ForgetJobLocked(session, found);
    found->starting = false;
    held = std::move(found->heldCompletion);
    if (held) ForgetJobLocked(session, found);
  }
  if (held) DeliverRaised(session, std::move(held));
}

std::unique_ptr<CoreEventRecord> CompleteJob(Session& session,
                                             std::unique_ptr<CoreEventRecord> completion) {
  std::lock_guard guard(session.eventLock);
  auto found = FindJobLocked(session, completion->jobId);
  if (found == session.pendingJobs.end()) return completion;
  completion->operationName = found->operation;
  if (found->starting) {
    found->heldCompletion = std::move(completion);
    return nullptr;
  }
  ForgetJobLocked(session, found);
  return completion;
}

bool HasJob(Session& session, ViJobId job) {
  std::lock_guard guard(session.eventLock);
  return FindJobLocked(session, job) != session.pendingJobs.end();
}

namespace {

vcore_op::Terminate TerminateOf(const Session& session) {
  return session.operations ? session.operations->Get<Op::Terminate>() : nullptr;
}

}  // namespace

ViStatus TerminateCalls(Session& session, ViJobId job) {
  auto terminate = TerminateOf(session);
  if (!terminate) return VI_ERROR_NSUP_OPER;
  std::lock_guard step(session.jobLock);
  return terminate(&session.record, VI_NULL, job);
}

}  // namespace core
