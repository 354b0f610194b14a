#include "posix/handle_table.h"

#include "system_test_api.h"

#include <atomic>

#include "sharded_map.h"

namespace w32::posix {

namespace {

struct Table {
  tessel::ShardedMap<std::uintptr_t, KernelObject, 4> objects;
  // Multiples of 4 from 0x100, as Windows hands out; far from the pseudo
  // handles (-1, -2) and never reused.
  std::atomic<std::uintptr_t> next = 0x100;
};

Table& TheTable() {
  static Table* table = new Table;  // outlives threads still running at exit
  return *table;
}

std::uintptr_t Key(HANDLE handle) {
  return reinterpret_cast<std::uintptr_t>(handle);
}

}  // namespace

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
  const std::uintptr_t value = TheTable().next.fetch_add(4);
  TheTable().objects.Insert(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> FindHandle(HANDLE handle) {
  return TheTable().objects.Find(Key(handle));
}

std::shared_ptr<KernelObject> RemoveHandle(HANDLE handle) {
  return TheTable().objects.Remove(Key(handle));
}

}  // namespace w32::posix

namespace w32 {

BOOL CloseHandle(HANDLE object) {
  if (object == GetCurrentThread()) return TRUE;
  auto removed = posix::RemoveHandle(object);
  if (!removed) return posix::Fail(ERROR_INVALID_HANDLE);
  removed->OnClose();
  return TRUE;
}

}  // namespace w32

namespace w32test {

std::size_t OpenHandleCount() {
  std::size_t count = 0;
  w32::posix::TheTable().objects.ForEach([&](const auto&) { ++count; });
  return count;
}

}  // namespace w32test
