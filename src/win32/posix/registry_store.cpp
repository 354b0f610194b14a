#include "posix/registry_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "posix/interrupted.h"
#include "posix/mapped_ports.h"
#include "posix/registry_files.h"
#include "posix/registry_overlay.h"
#include "posix/registry_system.h"
#include "posix/system_files.h"

namespace w32::posix {

namespace {

using Clock = std::chrono::system_clock;

// A bigger overlay is not a configuration file; refusing it keeps a wrong
// TESSEL_REGISTRY from eating memory.
constexpr std::size_t kMaxOverlaySize = 16 << 20;

// A file modified this short a time before we read it may change again
// without its modification time or size changing (timestamps are coarse), so
// until it is older than this it is read afresh each time.
constexpr auto kTimestampGrain = std::chrono::seconds(2);

struct FileVersion {
  dev_t device;
  ino_t inode;
  off_t size;
  Clock::time_point modified;
  Clock::time_point changed;

  bool operator==(const FileVersion&) const = default;
};

Clock::time_point TimeOf(const timespec& time) {
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec)));
}

FileVersion VersionOf(const struct stat& status) {
  return FileVersion{status.st_dev, status.st_ino, status.st_size, TimeOf(status.st_mtim),
                     TimeOf(status.st_ctim)};
}

// What the overlay file says: its text, or why it cannot be used.
struct OverlayContent {
  std::string path;
  std::string text;
  std::string problem;

  bool operator==(const OverlayContent&) const = default;
};

std::string ReadAll(int fd) {
  std::string text;
  char buffer[8192];
  ssize_t count;
  while (text.size() <= kMaxOverlaySize &&
         ((count = read(fd, buffer, sizeof buffer)) > 0 || (count < 0 && errno == EINTR))) {
    if (count > 0) text.append(buffer, static_cast<std::size_t>(count));
  }
  return text;
}

// Reads the file without ever blocking on it (a FIFO, a device).
OverlayContent ReadOverlayFile(const std::string& path, std::optional<FileVersion>& version) {
  OverlayContent content{path, {}, {}};
  const int fd =
      RetryInterrupted([&] { return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); });
  struct stat status {};
  if (fd < 0 || fstat(fd, &status) != 0) {
    version.reset();
    if (errno != ENOENT) content.problem = std::string("cannot read it: ") + std::strerror(errno);
  } else {
    version = VersionOf(status);
    if (!S_ISREG(status.st_mode)) {
      content.problem = "not a regular file";
    } else {
      content.text = ReadAll(fd);
      if (content.text.size() > kMaxOverlaySize) content.problem = "larger than 16 MiB";
    }
  }
  if (fd >= 0) close(fd);
  if (!content.problem.empty()) content.text.clear();
  return content;
}

void Report(const OverlayContent& content, const std::vector<OverlayProblem>& problems) {
  std::string report;
  const std::string prefix = "tessel: registry overlay " + content.path;
  if (!content.problem.empty()) report += prefix + ": " + content.problem + ", ignored\n";
  for (const OverlayProblem& problem : problems) {
    report += prefix + ":" + std::to_string(problem.line) + ": " + std::string(problem.reason) +
              "; line skipped\n";
  }
  if (!report.empty()) std::fputs(report.c_str(), stderr);
}

// The overlay files as last read: what each says, and the version of it
// that was read (none for a missing file).
struct OverlayFiles {
  std::vector<OverlayContent> contents;
  std::vector<std::optional<FileVersion>> versions;
};

class Store {
 public:
  std::mutex mutex;

  // The current hive; the caller holds mutex.
  const RegKey& Hive() {
    if (OverlayMayHaveChanged()) Reload();
    return hive_;
  }

  // The hive for a view of the calling thread: in a read sequence the files
  // were looked at by its first view, and what another thread read since
  // is only newer.
  const RegKey& HiveInSequence(bool& checked) {
    if (checked) return hive_;
    checked = true;
    return Hive();
  }

  Clock::time_point LastChange() const { return lastChange_; }

  // Built again, so that what is derived from the mappings (the ports they
  // give) follows the change.
  void Change(std::function<void(RegKey&)> change) {
    Hive();
    changes_.push_back(std::move(change));
    Rebuild();
    lastChange_ = Clock::now();
  }

  void ForgetChanges() {
    changes_.clear();
    Rebuild();
    lastChange_ = Clock::now();
  }

  // Built again even when the present ports are the same: the terminals
  // the mappings name come and go unseen by sysfs.
  void SetSystemPorts(std::optional<std::vector<SystemPort>> ports) {
    Hive();
    const auto machinePorts = machinePorts_;
    systemPorts_ = std::move(ports);
    Rebuild();
    if (machinePorts_ != machinePorts) lastChange_ = Clock::now();
  }

  const std::optional<std::vector<SystemPort>>& MachinePorts() {
    Hive();
    return machinePorts_;
  }

 private:
  bool OverlayMayHaveChanged() const {
    if (!loaded_ || recent_) return true;
    const std::vector<std::string> paths = OverlayFilePaths();
    if (paths.size() != files_.contents.size()) return true;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (paths[i] != files_.contents[i].path) return true;
      struct stat status {};
      if (stat(paths[i].c_str(), &status) != 0) {
        if (files_.versions[i]) return true;
      } else if (VersionOf(status) != files_.versions[i]) {
        return true;
      }
    }
    return false;
  }

  void Reload() {
    OverlayFiles files;
    recent_ = false;
    std::optional<Clock::time_point> modified;
    for (const std::string& path : OverlayFilePaths()) {
      std::optional<FileVersion> version;
      files.contents.push_back(ReadOverlayFile(path, version));
      files.versions.push_back(version);
      if (!version) continue;
      recent_ = recent_ || version->modified > Clock::now() - kTimestampGrain;
      if (!modified || version->modified > *modified) modified = version->modified;
    }
    const bool same = loaded_ && files.contents == files_.contents;
    files_ = std::move(files);
    if (same) return;
    if (!loaded_) systemPorts_ = ScanSystemPorts();
    loaded_ = true;
    lastChange_ = modified.value_or(Clock::now());
    const std::vector<std::vector<OverlayProblem>> problems = Rebuild();
    for (std::size_t i = 0; i < problems.size(); ++i) Report(files_.contents[i], problems[i]);
  }

  // What the mappings give depends on what the overlay files and the
  // changes say over the present ports, so the hive is built from those
  // first.  The problems of each file, in the order of the files.
  std::vector<std::vector<OverlayProblem>> Rebuild() {
    std::vector<std::vector<OverlayProblem>> problems;
    hive_ = Built(systemPorts_, problems);
    machinePorts_ = WithMappedPorts(systemPorts_, hive_);
    if (machinePorts_ != systemPorts_) hive_ = Built(machinePorts_, problems);
    return problems;
  }

  RegKey Built(const std::optional<std::vector<SystemPort>>& ports,
               std::vector<std::vector<OverlayProblem>>& problems) const {
    RegKey hive = EmptyHive();
    AddSystemKeys(hive, ports);
    problems.clear();
    for (const OverlayContent& content : files_.contents) {
      problems.push_back(ReadOverlay(content.text, hive));
    }
    for (const auto& change : changes_) change(hive);
    return hive;
  }

  bool loaded_ = false;
  OverlayFiles files_;
  bool recent_ = false;
  std::vector<std::function<void(RegKey&)>> changes_;
  std::optional<std::vector<SystemPort>> systemPorts_;
  std::optional<std::vector<SystemPort>> machinePorts_;  // with the mapped ports
  RegKey hive_ = EmptyHive();
  Clock::time_point lastChange_ = Clock::now();
};

Store& TheStore() {
  static Store store;
  return store;
}

// Every look at the overlay files costs a stat of each, which would be most
// of an open that reads a few values of each of many ports.
struct ReadSequence {
  int depth = 0;
  bool checked = false;  // a view of this sequence has looked at the files
};

thread_local ReadSequence readSequence;

const RegKey& HiveForThisThread() {
  if (readSequence.depth == 0) return TheStore().Hive();
  return TheStore().HiveInSequence(readSequence.checked);
}

}  // namespace

HiveView::HiveView()
    : lock_(TheStore().mutex), root_(HiveForThisThread()), lastChange_(TheStore().LastChange()) {}

void BeginReadSequence() {
  if (readSequence.depth++ == 0) readSequence.checked = false;
}

void EndReadSequence() {
  if (readSequence.depth > 0) --readSequence.depth;
}

void ChangeHive(std::function<void(RegKey&)> change) {
  std::lock_guard lock(TheStore().mutex);
  TheStore().Change(std::move(change));
}

void ForgetHiveChanges() {
  std::lock_guard lock(TheStore().mutex);
  TheStore().ForgetChanges();
}

namespace {

// What is cheap to look at again of what a scan saw: where the system's files
// are, and the terminals and printers they list.  A device that comes or goes
// changes the lists.
struct ScanStamp {
  std::string roots;
  std::vector<std::string> terminals;
  std::vector<std::string> printers;
  bool operator==(const ScanStamp&) const = default;
};

std::string CurrentRoots() {
  return SysfsPath("") + '\n' + ProcPath("") + '\n' + DevPath("");
}

ScanStamp CurrentStamp() {
  return {CurrentRoots(), DirectoryEntries(SysfsPath("class/tty")),
          DirectoryEntries(SysfsPath("class/printer"))};
}

// A scan is reused for up to a second while the lists are unchanged, and is
// not looked at again within this long of the last look (opens in a burst
// share it: no adapter is plugged in and enumerated so fast).
constexpr auto kScanReuseUnseen = std::chrono::milliseconds(100);
constexpr auto kScanReuse = std::chrono::seconds(1);

struct LastScan {
  std::mutex mutex;
  std::optional<ScanStamp> stamp;
  std::chrono::steady_clock::time_point when;    // of the scan
  std::chrono::steady_clock::time_point looked;  // when its stamp was last found current
  std::vector<SystemPort> present;
};

LastScan& TheLastScan() {
  static LastScan last;
  return last;
}

}  // namespace

std::vector<SystemPort> RescanSystemPorts() {
  ScanStamp stamp = CurrentStamp();
  // Read without the hive locked: other readers need not wait for sysfs.
  std::optional<std::vector<SystemPort>> ports = ScanSystemPorts(stamp.terminals, stamp.printers);
  std::vector<SystemPort> present = ports.value_or(std::vector<SystemPort>{});
  {
    std::lock_guard lock(TheStore().mutex);
    TheStore().SetSystemPorts(std::move(ports));
  }
  LastScan& last = TheLastScan();
  std::lock_guard lock(last.mutex);
  last.stamp = std::move(stamp);
  last.when = last.looked = std::chrono::steady_clock::now();
  last.present = present;
  return present;
}

std::vector<SystemPort> RecentSystemPorts() {
  using Clock = std::chrono::steady_clock;
  LastScan& last = TheLastScan();
  {
    std::lock_guard lock(last.mutex);
    if (last.stamp && last.stamp->roots == CurrentRoots() &&
        Clock::now() - last.looked < kScanReuseUnseen)
      return last.present;
  }
  const ScanStamp stamp = CurrentStamp();
  {
    std::lock_guard lock(last.mutex);
    const auto now = Clock::now();
    if (last.stamp == stamp && now - last.when < kScanReuse) {
      last.looked = now;
      return last.present;
    }
  }
  return RescanSystemPorts();
}

std::vector<SystemPort> RecentMachinePorts() {
  RecentSystemPorts();
  std::lock_guard lock(TheStore().mutex);
  return TheStore().MachinePorts().value_or(std::vector<SystemPort>{});
}

}  // namespace w32::posix
