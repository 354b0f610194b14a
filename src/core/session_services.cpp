// Services that bind a plug-in's session to the core's record of it.
#include <algorithm>

#include "objects.h"
#include "resource_lock.h"
#include "services.h"

namespace core {

namespace {

bool IsRegistered(const OpTable* table) {
  const auto tables = RegisteredOpTables();
  return std::find(tables.begin(), tables.end(), table) != tables.end();
}

}  // namespace

ViStatus SesnSetOpTable(CoreSessionRecord* record, VcoreOpTable table, void*, void*, void*) {
  Session* session = SessionOfRecord(record);
  if (!session) return VI_ERROR_INV_OBJECT;
  auto* operations = reinterpret_cast<const OpTable*>(table);
  if (!IsRegistered(operations)) return VI_ERROR_INV_OBJECT;
  session->operations = operations;
  return VI_SUCCESS;
}

ViStatus SesnSetEventTypes(CoreSessionRecord* record, ViUInt32 count, const ViEventType* types,
                           void*) {
  Session* session = SessionOfRecord(record);
  if (!session) return VI_ERROR_INV_OBJECT;
  if (count && !types) return VI_ERROR_USER_BUF;
  std::lock_guard guard(session->eventLock);
  session->eventTypes.assign(types, types + count);
  return VI_SUCCESS;
}

ViStatus SesnAccessBegin(CoreSessionRecord* record, ViUInt16* token) {
  Session* session = SessionOfRecord(record);
  if (!session) return VI_ERROR_INV_OBJECT;
  const ViStatus access = CheckAccess(*session);
  if (access < VI_SUCCESS) return access;
  session->accessGuard.lock();
  if (token) *token = 1;
  return VI_SUCCESS;
}

ViStatus SesnAccessEnd(CoreSessionRecord* record, ViUInt16 token) {
  Session* session = SessionOfRecord(record);
  if (!session) return VI_ERROR_INV_OBJECT;
  if (token) session->accessGuard.unlock();
  return VI_SUCCESS;
}

}  // namespace core
