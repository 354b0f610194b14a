// Named operation tables that plug-ins register; the core calls a session's
// operations through the table its plug-in bound to it.
#ifndef TESSEL_CORE_OP_TABLES_H
#define TESSEL_CORE_OP_TABLES_H

#include <array>
#include <atomic>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "plugin_abi.h"

namespace core {

// The operations the core calls: each has its signature in vcore_op and is
// registered under its VISA name, "vi" and the same word.
// clang-format off
#define TESSEL_CORE_OPERATIONS(X)                                                     \
  X(FindRsrc) X(ParseRsrcEx) X(Open) X(Close) X(GetAttribute) X(SetAttribute)         \
  X(Terminate) X(WaitOnEvent) X(Write) X(Read) X(ReadAsync) X(WriteAsync)             \
  X(AssertTrigger) X(ReadSTB) X(Clear) X(SetBuf) X(Flush) X(EnableEvent) X(DisableEvent)
// clang-format on

enum class Op : unsigned {
#define TESSEL_OP_ENUMERATOR(word) word,
  TESSEL_CORE_OPERATIONS(TESSEL_OP_ENUMERATOR)
#undef TESSEL_OP_ENUMERATOR
};

#define TESSEL_OP_COUNT(word) +1
constexpr std::size_t kOpCount = 0 TESSEL_CORE_OPERATIONS(TESSEL_OP_COUNT);
#undef TESSEL_OP_COUNT

template <Op op>
struct OpSignature;
#define TESSEL_OP_SIGNATURE(word) \
  template <>                     \
  struct OpSignature<Op::word> {  \
    using Fn = vcore_op::word;    \
  };
TESSEL_CORE_OPERATIONS(TESSEL_OP_SIGNATURE)
#undef TESSEL_OP_SIGNATURE

// The name the operation is registered under ("viRead"), with static storage.
const char* OpName(Op op);

struct OpTable {
  std::string name;
  ViUInt32 version = 0;
  std::vector<std::pair<std::string, VcoreProc>> entries;  // in the order added
  const void* owner = nullptr;                             // the plug-in module that registered it

  // The operation as the table resolved it when its entry was added: a call
  // costs no look-up by name.
  template <Op op>
  typename OpSignature<op>::Fn Get() const {
    const VcoreProc entry = resolved[static_cast<std::size_t>(op)].load(std::memory_order_acquire);
    return reinterpret_cast<typename OpSignature<op>::Fn>(entry);
  }

  // Each known operation's first entry under its name (ignoring case);
  // written as entries are added, while sessions may already call through
  // the table.
  std::array<std::atomic<VcoreProc>, kOpCount> resolved{};
};

// Every table registered so far, in registration order.  Tables live until
// the process ends, so the pointers stay valid.
std::vector<const OpTable*> RegisteredOpTables();

// Drops the tables a module registered before its attach failed, so nothing
// calls into a module that is unloaded again.
void RemoveOpTablesOf(const void* owner);

// The resource-manager tables: those that answer viParseRsrcEx.
std::vector<const OpTable*> ResourceManagerTables();

}  // namespace core

#endif  // TESSEL_CORE_OP_TABLES_H
