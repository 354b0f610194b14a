#include "posix/handle_table.h"

#include "system_test_api.h"

#include <mutex>
#include <unordered_map>

namespace w32::posix {

namespace {

struct Table {
  std::mutex mutex;
  std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
  // Multiples of 4 from 0x100, as Windows hands out; far from the pseudo
  // handles (-1, -2) and never reused.
  std::uintptr_t next = 0x100;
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
  Table& table = TheTable();
  std::lock_guard lock(table.mutex);
  std::uintptr_t value = table.next;
  table.next += 4;
  table.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> FindHandle(HANDLE handle) {
  Table& table = TheTable();
  std::lock_guard lock(table.mutex);
  auto it = table.objects.find(Key(handle));
  return it == table.objects.end() ? nullptr : it->second;
}

std::shared_ptr<KernelObject> RemoveHandle(HANDLE handle) {
  Table& table = TheTable();
  std::lock_guard lock(table.mutex);
  auto node = table.objects.extract(Key(handle));
  return node.empty() ? nullptr : std::move(node.mapped());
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
  w32::posix::Table& table = w32::posix::TheTable();
  std::lock_guard lock(table.mutex);
  return table.objects.size();
}

}  // namespace w32test
