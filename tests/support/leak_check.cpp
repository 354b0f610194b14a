#include "leak_check.h"

#include <filesystem>
#include <thread>

#include "waiting.h"

namespace testenv {

namespace {

// The entries of a /proc directory that `counts` accepts.
template <class Counts>
std::size_t Entries(const char* directory, Counts counts) {
  std::error_code error;
  std::size_t count = 0;
  for (auto it = std::filesystem::directory_iterator(directory, error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (counts(it->path())) ++count;
  }
  return count;
}

// An anonymous descriptor (an eventfd) is left out: the system layer keeps
// one per thread for its wake-ups, as long as the thread lives.
bool IsNamedDescriptor(const std::filesystem::path& entry) {
  std::error_code error;
  const std::string target = std::filesystem::read_symlink(entry, error).string();
  return !error && target.rfind("anon_inode:", 0) != 0;
}

// A runtime may start a helper thread of its own when the process creates
// its first thread (ThreadSanitizer does); one thread made and joined first
// has it running before the count is taken.
std::size_t ThreadCountAfterWarmUp() {
  std::thread([] {}).join();
  return ThreadCount();
}

}  // namespace

std::size_t OpenDescriptorCount() {
  return Entries("/proc/self/fd", IsNamedDescriptor);
}

std::size_t ThreadCount() {
  return Entries("/proc/self/task", [](const std::filesystem::path&) { return true; });
}

LeakCheck::LeakCheck(Counter handles)
    : handles_(std::move(handles)),
      descriptors_(OpenDescriptorCount()),
      threads_(ThreadCountAfterWarmUp()),
      handleCount_(handles_ ? handles_() : 0) {}

std::string LeakCheck::LeftBehind() const {
  const auto handles = [this] { return handles_ ? handles_() : 0; };
  // A joined thread can linger in /proc for a moment after its join.
  WaitUntil([&] { return ThreadCount() <= threads_; }, std::chrono::seconds(1));
  std::string left;
  const auto note = [&left](const char* what, std::size_t now, std::size_t before) {
    if (now > before) {
      left += std::to_string(now - before) + " " + what + " ";
    }
  };
  note("descriptor(s)", OpenDescriptorCount(), descriptors_);
  note("thread(s)", ThreadCount(), threads_);
  note("handle(s)", handles(), handleCount_);
  return left.empty() ? left : left + "left behind";
}

}  // namespace testenv
