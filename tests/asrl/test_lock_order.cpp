// The lock-order check of OrderedMutex: a thread that takes a lock at or
// below a rank it holds stops the program in a checked build.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "frame/lock_ranks.h"
#include "ordered_mutex.h"
#include "port/session_list.h"

namespace {

#ifdef TESSEL_LOCK_ORDER_CHECK

using Outer = OrderedMutex<lock_rank::kPortSettings>;
using Inner = OrderedMutex<lock_rank::kSessionList>;

TEST(LockOrderDeathTest, ATakingOutOfOrderStopsTheProgram) {
  struct Case {
    const char* what;
    void (*take)();
    const char* message;
  };
  const Case cases[] = {
      {"inner, then outer",
       [] {
         Outer outer;
         Inner inner;
         std::lock_guard first(inner);
         std::lock_guard second(outer);
       },
       "rank 50 taken while rank 90 is held"},
      {"one rank twice",
       [] {
         Inner a;
         Inner b;
         std::lock_guard first(a);
         std::lock_guard second(b);
       },
       "rank 90 taken while rank 90 is held"},
      {"a lock taken again by a wait",
       [] {
         Outer outer;
         Inner inner;
         OrderedCondition changed;
         std::unique_lock first(inner);
         changed.wait(first, [] { return true; });
         std::lock_guard second(outer);
       },
       "rank 50 taken while rank 90 is held"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_DEATH(c.take(), c.message);
  }
}

// Locks given back in any order, a wait that gives its lock up for a while,
// and another thread's locks leave the order of this thread's next lock
// alone.
TEST(LockOrder, TakingsInOrderPassHoweverTheyAreGivenBack) {
  Outer outer;
  Inner inner;
  {
    std::unique_lock first(outer);
    std::unique_lock second(inner);
    first.unlock();
    second.unlock();
  }
  {
    std::lock_guard held(inner);
    std::thread other([&] { std::lock_guard taken(outer); });
    other.join();
  }
  {
    std::unique_lock first(outer);
    OrderedCondition changed;
    bool ready = false;
    std::thread other([&] {
      {
        std::lock_guard taken(outer);
        ready = true;
      }
      changed.notify_one();
    });
    changed.wait(first, [&] { return ready; });
    std::lock_guard second(inner);
    first.unlock();
    other.join();
  }
  std::lock_guard last(outer);
  std::lock_guard innermost(inner);
  SUCCEED();
}

#else

// Without the check the type is the mutex it wraps and nothing more.
TEST(LockOrder, AnUncheckedBuildKeepsAPlainMutex) {
  static_assert(sizeof(OrderedMutex<lock_rank::kSessionList>) == sizeof(std::mutex));
  SUCCEED();
}

#endif

}  // namespace
