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
// It meets the Lockable requirements, so std::lock_guard and std::unique_lock
// take it; OrderedCondition below is its condition variable, whose wait gives
// the rank up and takes it again with the lock.
#ifndef TESSEL_COMMON_ORDERED_MUTEX_H
#define TESSEL_COMMON_ORDERED_MUTEX_H

#include <chrono>
#include <condition_variable>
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

// The plug-in that holds these locks is loaded with dlopen: in the
// initial-exec model its record is part of every thread's static TLS, so no
// thread allocates a dynamic TLS block of the module on its first lock
// (LeakSanitizer's scan of dynamic TLS blocks at exit crashed on them).
#if defined(__ELF__)
#define TESSEL_STATIC_TLS [[gnu::tls_model("initial-exec")]]
#else
#define TESSEL_STATIC_TLS
#endif

TESSEL_STATIC_TLS inline thread_local HeldRanks held;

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
  friend class OrderedCondition;
  std::mutex mutex_;
};

// A condition variable for an OrderedMutex: std::condition_variable on the
// mutex underneath.  std::condition_variable_any would take any lock, but
// keeps a mutex of its own on the heap, and a session and each direction of
// a port have one.
class OrderedCondition {
 public:
  template <int Rank>
  void wait(std::unique_lock<OrderedMutex<Rank>>& lock) {
    WhileReleased(lock, [this](std::unique_lock<std::mutex>& inner) { condition_.wait(inner); });
  }

  template <int Rank, typename Predicate>
  void wait(std::unique_lock<OrderedMutex<Rank>>& lock, Predicate ready) {
    while (!ready()) wait(lock);
  }

  template <int Rank, typename Rep, typename Period>
  void wait_for(std::unique_lock<OrderedMutex<Rank>>& lock,
                const std::chrono::duration<Rep, Period>& duration) {
    WhileReleased(
        lock, [&](std::unique_lock<std::mutex>& inner) { condition_.wait_for(inner, duration); });
  }

  void notify_one() noexcept { condition_.notify_one(); }
  void notify_all() noexcept { condition_.notify_all(); }

 private:
  // The wait lets the mutex go and takes it back: the rank is given up for
  // that time, and the thread then holds again just what it held before.
  template <int Rank, typename Wait>
  static void WhileReleased(std::unique_lock<OrderedMutex<Rank>>& lock, Wait wait) {
    std::unique_lock inner(lock.mutex()->mutex_, std::adopt_lock);
#ifdef TESSEL_LOCK_ORDER_CHECK
    lock_order::Released(Rank);
#endif
    wait(inner);
#ifdef TESSEL_LOCK_ORDER_CHECK
    lock_order::Took(Rank);
#endif
    inner.release();
  }

  std::condition_variable condition_;
};

#endif  // TESSEL_COMMON_ORDERED_MUTEX_H
