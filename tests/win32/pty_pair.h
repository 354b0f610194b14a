// A pty pair for the device tests: the slave is the terminal the layer
// opens (by path), the master is the far end the test drives.
#ifndef TESSEL_TESTS_WIN32_PTY_PAIR_H
#define TESSEL_TESTS_WIN32_PTY_PAIR_H

#include <string>

#include "w32.h"

namespace ptytest {

class PtyPair {
 public:
  // Ok() tells whether the system gave a pty; a test skips without one.
  PtyPair();
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool Ok() const { return master_ >= 0; }
  // "\\.\/dev/pts/N"
  std::string DeviceName() const { return "\\\\.\\" + slavePath_; }
  const std::string& SlavePath() const { return slavePath_; }
  // Opens the slave through the layer (exclusively, overlapped).
  w32::HANDLE Open() const;

  void Send(const std::string& bytes);
  // What the far end received: up to `count` bytes within `timeoutMs`.
  std::string Receive(std::size_t count, int timeoutMs = 5000);
  void CloseMaster();
  int MasterFd() const { return master_; }
  int SlaveFd() const { return slave_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
};

}  // namespace ptytest

#endif  // TESSEL_TESTS_WIN32_PTY_PAIR_H
