/*
 * Draws a transfer's progress as one terminal line that a carriage return overwrites on each
 * update, and ends that line in the destructor only if a bar was drawn.
 */
#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace tool {

bool Progress::disabled = false;

Progress::Progress(std::string what, std::size_t total)
    : what_(std::move(what)), total_(total), start_(std::chrono::steady_clock::now()) {}

Progress::~Progress() {
  if (drawn_) std::fputs("\n", stderr);
}

void Progress::Update(std::size_t done) {
  using namespace std::chrono;
  const auto elapsed = steady_clock::now() - start_;
  // The check for a zero total also keeps the division below from dividing by zero.
  if (disabled || total_ == 0 || elapsed < seconds(1) || !isatty(STDERR_FILENO)) return;
  constexpr int kWidth = 30;
  // Rounds down: 256 of 1024 bytes fill 30 * 256 / 1024 = 7 cells and leave 23 blank.
  const int filled = static_cast<int>(kWidth * done / total_);
  const double rate = static_cast<double>(done) / duration<double>(elapsed).count();
  std::fprintf(stderr, "\r%s [%.*s%*s] %zu/%zu bytes, %.0f B/s", what_.c_str(), filled,
               "==============================", kWidth - filled, "", done, total_, rate);
  std::fflush(stderr);
  drawn_ = true;
}

}  // namespace tool
