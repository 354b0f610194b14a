// A mutex with a place in the program's lock order.  Threads that take locks
// only in increasing rank can never each hold a lock another one waits for.
//
// Checked builds (debug builds, and the project's test builds through
// TESSEL_LOCK_ORDER_CHECK) keep, per thread, the ranks it holds and stop the
// program at the first lock taken at or below a rank it already holds, naming
// both ranks: an inversion shows on the first run that takes the two locks,
// not on the rare run that deadlocks.  Other builds keep nothing: the type is
// a plain mutex.
//
// It meets the Lockable requirements, so std::lock_guard, std::unique_lock
// and std::condition_variable_any take it; a condition variable's wait gives
// the rank up and takes it again with the lock.
#ifndef TESSEL_COMMON_ORDERED_MUTEX_H
#define TESSEL_COMMON_ORDERED_MUTEX_H

#include <mutex>

#if !defined(NDEBUG) && !defined(TESSEL_LOCK_ORDER_CHECK)
#define TESSEL_LOCK_ORDER_CHECK 1
#endif

#ifdef TESSEL_LOCK_ORDER_CHECK
#include <cstdio>
#include <cstdlib>

namespace lock_order {

// Deeper nesting than this is itself a fault of the design.
constexpr int kMaxHeld = 16;

struct HeldRanks {
  int ranks[kMaxHeld] = {};
  int count = 0;
};

inline thread_local HeldRanks held;

[[noreturn]] inline void Violated(int taking, int holding) {
  std::fprintf(stderr, "lock order violated: rank %d taken while rank %d is held\n", taking,
               holding);
  std::abort();
}

// Locks may be given back in any order (std::unique_lock), so the highest
// rank held is looked for rather than the last one taken.
inline void CheckTaking(int rank) {
  for (int i = 0; i < held.count; ++i) {
    if (held.ranks[i] >= rank) Violated(rank, held.ranks[i]);
  }
}

inline void Took(int rank) {
  if (held.count == kMaxHeld) Violated(rank, held.ranks[kMaxHeld - 1]);
  held.ranks[held.count++] = rank;
}

inline void Released(int rank) {
  for (int i = held.count - 1; i >= 0; --i) {
    if (held.ranks[i] != rank) continue;
    for (int j = i + 1; j < held.count; ++j) held.ranks[j - 1] = held.ranks[j];
    --held.count;
    return;
  }
}

}  // namespace lock_order
#endif

template <int Rank>
class OrderedMutex {
 public:
  static constexpr int kRank = Rank;

  OrderedMutex() = default;
  OrderedMutex(const OrderedMutex&) = delete;
  OrderedMutex& operator=(const OrderedMutex&) = delete;

  void lock() {
#ifdef TESSEL_LOCK_ORDER_CHECK
    lock_order::CheckTaking(Rank);
#endif
    mutex_.lock();
#ifdef TESSEL_LOCK_ORDER_CHECK
    lock_order::Took(Rank);
#endif
  }

  // A try cannot deadlock, whatever is held; what it obtains counts as held.
  bool try_lock() {
    if (!mutex_.try_lock()) return false;
#ifdef TESSEL_LOCK_ORDER_CHECK
    lock_order::Took(Rank);
#endif
    return true;
  }

  void unlock() {
#ifdef TESSEL_LOCK_ORDER_CHECK
    lock_order::Released(Rank);
#endif
    mutex_.unlock();
  }

 private:
  std::mutex mutex_;
};

#endif  // TESSEL_COMMON_ORDERED_MUTEX_H
