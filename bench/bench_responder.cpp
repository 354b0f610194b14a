/*
 * Forks one child process per pseudo-terminal, which answers commands from the master end while
 * the parent keeps only the slave's path, the descriptors and the child's process id. The child
 * cuts the incoming bytes into lines, and each finished line gets its reply written back to the
 * same master. A bulk write command instead sets a counter shared by the line handler and the read
 * loop, and bytes are then counted off rather than parsed until it reaches zero. Destruction kills
 * and reaps the child before closing both descriptors.
 */
#include "bench_responder.h"

#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

namespace {

void MakeRaw(int fd) {
  termios raw{};
  tcgetattr(fd, &raw);
  cfmakeraw(&raw);
  tcsetattr(fd, TCSANOW, &raw);
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Answers one command line; false when the master is gone.
bool Answer(int master, const std::string& line, size_t* sinking) {
  const size_t n = line.size() > 1 ? std::strtoull(line.c_str() + 1, nullptr, 10) : 0;
  switch (line.empty() ? '\0' : line[0]) {
    case '*':
      return WriteAll(master, kIdnReply);
    case 'Q':
      return WriteAll(master, Filler(n, true));
    case 'B':
      return WriteAll(master, Filler(n, false));
    case 'S':
      *sinking = n;
      return true;
    default:
      return true;
  }
}

[[noreturn]] void Serve(int master) {
  std::string line;
  size_t sinking = 0;
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) _exit(0);
    for (ssize_t i = 0; i < got; ++i) {
      if (sinking > 0) {
        // Takes what this chunk holds of the bulk data. With got 10, i 4 and sinking 100, take is
        // 6 and 94 bytes stay due; i becomes 9, and the loop's own increment ends the chunk.
        const size_t take = std::min(sinking, static_cast<size_t>(got - i));
        sinking -= take;
        i += static_cast<ssize_t>(take) - 1;
        if (sinking == 0 && !WriteAll(master, "OK\n")) _exit(0);
        continue;
      }
      line += buffer[i];
      if (buffer[i] != '\n') continue;
      if (!Answer(master, line, &sinking)) _exit(0);
      line.clear();
    }
  }
}

}  // namespace

std::string Filler(size_t n, bool line) {
  std::string bytes(n, 'x');
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>('A' + i % 26);
  if (line && n > 0) bytes[n - 1] = '\n';
  return bytes;
}

ServedPty::ServedPty() {
  int slave = -1;
  char name[128] = {};
  if (openpty(&master_, &slave, name, nullptr, nullptr) != 0) return;
  MakeRaw(slave);
  MakeRaw(master_);
  // Holding the slave keeps the master readable while no client has it open.
  slaveHold_ = slave;
  slavePath_ = name;
  responder_ = fork();
  if (responder_ == 0) Serve(master_);
}

ServedPty::~ServedPty() {
  if (responder_ > 0) {
    kill(responder_, SIGKILL);
    waitpid(responder_, nullptr, 0);
  }
  if (slaveHold_ >= 0) close(slaveHold_);
  if (master_ >= 0) close(master_);
}
