// Named operation tables that plug-ins register; the core calls a session's
// operations through the table its plug-in bound to it.
#ifndef TESSEL_CORE_OP_TABLES_H
#define TESSEL_CORE_OP_TABLES_H

#include <string>
#include <utility>
#include <vector>

#include "plugin_abi.h"

namespace core {

struct OpTable {
  std::string name;
  ViUInt32 version = 0;
  std::vector<std::pair<std::string, VcoreProc>> entries;  // in the order added
  const void* owner = nullptr;                             // the plug-in module that registered it

  // The entry registered under `operation` (ignoring case), or null.
  VcoreProc Find(const char* operation) const;

  template <typename Fn>
  Fn Get(const char* operation) const {
    return reinterpret_cast<Fn>(Find(operation));
  }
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
