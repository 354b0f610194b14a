/*
 * Opens a pseudo terminal pair and plays the far end through the master, while the layer opens the
 * slave by path. The pair's own slave descriptor stays open until destruction, so the master does
 * not see a hang-up when the layer closes its handle.
 */
#include "pty_pair.h"

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace ptytest {

PtyPair::PtyPair() {
  char name[256] = {};
  if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
    // Makes Ok() false; the slave's path stays empty.
    master_ = slave_ = -1;
    return;
  }
  slavePath_ = name;
}

PtyPair::~PtyPair() {
  CloseMaster();
  close(slave_);
}

w32::HANDLE PtyPair::Open() const {
  return w32::CreateFileA(DeviceName().c_str(), w32::GENERIC_READ | w32::GENERIC_WRITE, 0, nullptr,
                          w32::OPEN_EXISTING, w32::FILE_FLAG_OVERLAPPED, nullptr);
}

void PtyPair::Send(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // write may take only part of the bytes, so the rest is offered again.
    ssize_t n = write(master_, bytes.data() + sent, bytes.size() - sent);
    if (n <= 0) throw std::runtime_error("write to the pty master failed");
    sent += static_cast<std::size_t>(n);
  }
}

std::string PtyPair::Receive(std::size_t count, int timeoutMs) {
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (got.size() < count) {
    // Worked out anew each round, so timeoutMs bounds the whole call and not each poll.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    pollfd fd{master_, POLLIN, 0};
    if (left <= 0 || poll(&fd, 1, static_cast<int>(left)) <= 0) break;
    char buffer[4096];
    // Takes no more than asked; further bytes stay for the next call.
    ssize_t n = read(master_, buffer, std::min(sizeof buffer, count - got.size()));
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

void PtyPair::CloseMaster() {
  if (master_ >= 0) close(master_);
  // Lets the destructor call this again after a test has.
  master_ = -1;
}

}  // namespace ptytest
