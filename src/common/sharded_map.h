// A map of handles to shared objects that many threads look up at once:
// every transfer on every session looks its handle up, so one lock over the
// whole map (and the cache line it lives on) would be met by all of them.
// The map is split into shards with a lock each, on cache lines of their
// own.  Keys are given out counting up in steps of `kStep`, so the next 64
// keys given out fall into 64 different shards, and lookups of different
// objects seldom meet.
#ifndef TESSEL_COMMON_SHARDED_MAP_H
#define TESSEL_COMMON_SHARDED_MAP_H

#include <cstddef>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "short_lock.h"

namespace tessel {

template <class Key, class Object, std::size_t kStep = 1>
class ShardedMap {
 public:
  // False when the key is in the map already; the map is left as it was.
  bool Insert(Key key, std::shared_ptr<Object> object) {
    Shard& shard = ShardOf(key);
    std::lock_guard lock(shard.mutex);
    return shard.objects.emplace(key, std::move(object)).second;
  }

  // Puts `object` under the key, in the place of what was there.
  void Assign(Key key, std::shared_ptr<Object> object) {
    Shard& shard = ShardOf(key);
    std::lock_guard lock(shard.mutex);
    shard.objects.insert_or_assign(key, std::move(object));
  }

  // The object, or null.
  std::shared_ptr<Object> Find(Key key) {
    Shard& shard = ShardOf(key);
    std::lock_guard lock(shard.mutex);
    auto found = shard.objects.find(key);
    return found == shard.objects.end() ? nullptr : found->second;
  }

  // Takes the key out; its object, or null when there was none.
  std::shared_ptr<Object> Remove(Key key) {
    Shard& shard = ShardOf(key);
    std::lock_guard lock(shard.mutex);
    auto node = shard.objects.extract(key);
    return node.empty() ? nullptr : std::move(node.mapped());
  }

  // Calls visit(object) for every entry, one shard at a time under its
  // lock: an entry inserted or removed meanwhile may or may not be visited.
  template <class Visit>
  void ForEach(Visit visit) {
    for (Shard& shard : shards_) {
      std::lock_guard lock(shard.mutex);
      for (const auto& entry : shard.objects) visit(entry.second);
    }
  }

 private:
  static constexpr std::size_t kShards = 64;

  struct alignas(64) Shard {
    Shard() { SpinBeforeSleeping(mutex); }
    std::mutex mutex;
    std::unordered_map<Key, std::shared_ptr<Object>> objects;
  };

  Shard& ShardOf(Key key) { return shards_[static_cast<std::size_t>(key) / kStep % kShards]; }

  Shard shards_[kShards];
};

}  // namespace tessel

#endif  // TESSEL_COMMON_SHARDED_MAP_H
