#include "op_tables.h"

#include <iterator>
#include <memory>
#include <mutex>

#include "plugins.h"
#include "services.h"

namespace core {

namespace {

struct Registry {
  std::mutex lock;
  std::vector<std::unique_ptr<OpTable>> tables;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // used until the process ends
  return *registry;
}

bool IsKnownTable(VcoreOpTable handle) {
  for (const auto& table : TheRegistry().tables) {
    if (reinterpret_cast<VcoreOpTable>(table.get()) == handle) return true;
  }
  return false;
}

constexpr const char* kOpNames[] = {
#define TESSEL_OP_NAME(word) "vi" #word,
    TESSEL_CORE_OPERATIONS(TESSEL_OP_NAME)
#undef TESSEL_OP_NAME
};
static_assert(std::size(kOpNames) == kOpCount);

// The first entry under a name wins: a later one under the same name, in
// any letter case, is never called.
void Resolve(OpTable& table, const std::string& name, VcoreProc function) {
  for (std::size_t op = 0; op < kOpCount; ++op) {
    if (!StrEqual(kOpNames[op], name.c_str())) continue;
    VcoreProc unset = nullptr;
    table.resolved[op].compare_exchange_strong(unset, function, std::memory_order_release);
  }
}

}  // namespace

const char* OpName(Op op) {
  return kOpNames[static_cast<std::size_t>(op)];
}

std::vector<const OpTable*> RegisteredOpTables() {
  std::lock_guard guard(TheRegistry().lock);
  std::vector<const OpTable*> tables;
  for (const auto& table : TheRegistry().tables) tables.push_back(table.get());
  return tables;
}

std::vector<const OpTable*> ResourceManagerTables() {
  std::vector<const OpTable*> tables;
  for (const OpTable* table : RegisteredOpTables()) {
    if (table->Get<Op::ParseRsrcEx>()) tables.push_back(table);
  }
  return tables;
}

void RemoveOpTablesOf(const void* owner) {
  std::lock_guard guard(TheRegistry().lock);
  std::erase_if(TheRegistry().tables, [owner](const auto& table) { return table->owner == owner; });
}

ViStatus OpTableCreate(const char* name, ViUInt32 version, ViUInt32, VcoreOpTable* table) {
  if (!name || !table) return VI_ERROR_USER_BUF;
  auto created = std::make_unique<OpTable>();
  created->name = name;
  created->version = version;
  created->owner = AttachingModule();
  std::lock_guard guard(TheRegistry().lock);
  *table = reinterpret_cast<VcoreOpTable>(created.get());
  TheRegistry().tables.push_back(std::move(created));
  return VI_SUCCESS;
}

ViStatus OpTableAdd(VcoreOpTable table, const char* name, VcoreProc function) {
  if (!name || !function) return VI_ERROR_USER_BUF;
  std::lock_guard guard(TheRegistry().lock);
  if (!IsKnownTable(table)) return VI_ERROR_INV_OBJECT;
  auto* added = reinterpret_cast<OpTable*>(table);
  added->entries.emplace_back(name, function);
  Resolve(*added, added->entries.back().first, function);
  return VI_SUCCESS;
}

}  // namespace core
