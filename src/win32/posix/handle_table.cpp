#include "posix/handle_table.h"

#include "system_test_api.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

namespace w32::posix {

namespace {

// Transfers on different ports look their handles up all the time, so the
// table is split into shards with a lock each: handles handed out one after
// the other fall into different shards, and lookups of different devices
// seldom meet on one lock.
constexpr std::size_t kShards = 64;

struct alignas(64) Shard {
  std::mutex mutex;
  std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
};

struct Table {
  Shard shards[kShards];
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

Shard& ShardOf(std::uintptr_t key) {
  return TheTable().shards[(key >> 2) % kShards];
}

}  // namespace

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
  const std::uintptr_t value = TheTable().next.fetch_add(4);
  Shard& shard = ShardOf(value);
  std::lock_guard lock(shard.mutex);
  shard.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> FindHandle(HANDLE handle) {
  Shard& shard = ShardOf(Key(handle));
  std::lock_guard lock(shard.mutex);
  auto it = shard.objects.find(Key(handle));
  return it == shard.objects.end() ? nullptr : it->second;
}

std::shared_ptr<KernelObject> RemoveHandle(HANDLE handle) {
  Shard& shard = ShardOf(Key(handle));
  std::lock_guard lock(shard.mutex);
  auto node = shard.objects.extract(Key(handle));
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
  std::size_t count = 0;
  for (w32::posix::Shard& shard : w32::posix::TheTable().shards) {
    std::lock_guard lock(shard.mutex);
    count += shard.objects.size();
  }
  return count;
}

}  // namespace w32test
