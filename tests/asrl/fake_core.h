// The core as plug-in tests see it: the real core's services, bound for the
// plug-in, with any entry replaceable by a test's own function.
#ifndef TESSEL_TESTS_ASRL_FAKE_CORE_H
#define TESSEL_TESTS_ASRL_FAKE_CORE_H

#include <deque>

#include "frame/vcore.h"

class FakeCore {
 public:
  FakeCore();   // binds the table for the plug-in
  ~FakeCore();  // unbinds it
  FakeCore(const FakeCore&) = delete;
  FakeCore& operator=(const FakeCore&) = delete;

  // Replaces service `number` with `function`, which must have its signature.
  template <typename Fn>
  void Override(VcoreService number, Fn function) {
    table_.entries[number] = reinterpret_cast<VcoreProc>(function);
  }

  // A session record as the core prepares it for viOpen of port `port`.
  CoreSessionRecord* NewSession(ViUInt16 port);

 private:
  VcoreServiceTable table_;
  std::deque<CoreSessionRecord> sessions_;
};

#endif  // TESSEL_TESTS_ASRL_FAKE_CORE_H
