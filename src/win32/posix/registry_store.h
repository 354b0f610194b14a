// The one registry hive of the process: the system's part (the present
// ports and those the mappings give, registry_system.h; read when first
// needed and again whenever RescanSystemPorts asks), the overlay files
// (registry_files.h; read when first needed and again whenever one changes)
// laid over it, and the changes tests make applied on top.
#ifndef TESSEL_WIN32_POSIX_REGISTRY_STORE_H
#define TESSEL_WIN32_POSIX_REGISTRY_STORE_H

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "posix/registry_hive.h"
#include "posix/system_ports.h"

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

// The calling thread's read sequence (w32::RegBeginReadSequence): while one
// is open, only its first view looks at the overlay files again.  Sequences
// nest; an end without a beginning does nothing.
void BeginReadSequence();
void EndReadSequence();

// Applies change to the hive now, and again after every re-reading of the
// overlay file until ForgetHiveChanges.
void ChangeHive(std::function<void(RegKey&)> change);
void ForgetHiveChanges();

// Reads the present ports again, makes the system's part of the hive
// describe them, and returns them.
std::vector<SystemPort> RescanSystemPorts();

// The present ports of a scan under a second old that saw the terminals and
// printers the system lists now, or of a new scan.  Every port that opens
// asks which hardware it is, and a full scan would cost more than the rest
// of the open; a search reads the device maps, which always scan afresh.
std::vector<SystemPort> RecentSystemPorts();

// The ports of the machine as the device maps list them: the recent present
// ports with those the mappings give (mapped_ports.h), as the hive was last
// built.
std::vector<SystemPort> RecentMachinePorts();

}  // namespace w32::posix

#endif  // TESSEL_WIN32_POSIX_REGISTRY_STORE_H
