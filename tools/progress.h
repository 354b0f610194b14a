// A progress bar on standard error for transfers that take longer than a
// second, drawn only when standard error is a terminal.
#ifndef TESSEL_TOOLS_PROGRESS_H
#define TESSEL_TOOLS_PROGRESS_H

#include <chrono>
#include <cstddef>
#include <string>

namespace tool {

class Progress {
 public:
  Progress(std::string what, std::size_t total);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  void Update(std::size_t done);

  // Set by --json and by commands whose output is a stream.
  static bool disabled;

 private:
  std::string what_;
  std::size_t total_;
  std::chrono::steady_clock::time_point start_;
  bool drawn_ = false;
};

}  // namespace tool

#endif  // TESSEL_TOOLS_PROGRESS_H
