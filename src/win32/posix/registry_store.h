// The one registry hive of the process: the overlay file TESSEL_REGISTRY
// names (read when first needed and again whenever it changes) with the
// changes tests make applied on top.
#ifndef TESSEL_WIN32_POSIX_REGISTRY_STORE_H
#define TESSEL_WIN32_POSIX_REGISTRY_STORE_H

#include <chrono>
#include <functional>
#include <mutex>

#include "posix/registry_hive.h"

namespace w32::posix {

// The hive as it stands now, locked while the view lives: keep views short
// and never call out of the registry while holding one.
class HiveView {
 public:
  HiveView();
  HiveView(const HiveView&) = delete;
  HiveView& operator=(const HiveView&) = delete;

  const RegKey& Root() const { return root_; }
  // When the hive last changed (the overlay file's modification or a change).
  std::chrono::system_clock::time_point LastChange() const { return lastChange_; }

 private:
  std::unique_lock<std::mutex> lock_;
  const RegKey& root_;
  std::chrono::system_clock::time_point lastChange_;
};

// Applies change to the hive now, and again after every re-reading of the
// overlay file until ForgetHiveChanges.
void ChangeHive(std::function<void(RegKey&)> change);
void ForgetHiveChanges();

}  // namespace w32::posix

#endif  // TESSEL_WIN32_POSIX_REGISTRY_STORE_H
