/*
 * Opens a pseudo-terminal pair, makes both ends raw and runs a thread that hands what arrives on
 * the master to a simulated instrument and writes its answers back. The thread starts last in the
 * constructor, once the descriptors are set up. The destructor sets stop_ and joins the thread
 * before it closes the descriptors the thread uses.
 */
#include "pty_instrument.h"

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "sim/scpi_instrument.h"

namespace tool {

PtyInstrument::PtyInstrument() {
  char name[128] = "";
  if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
    throw std::system_error(errno, std::generic_category(), "opening a pseudo-terminal");
  }
  for (int fd : {master_, slave_}) {
    termios raw{};
    tcgetattr(fd, &raw);
    cfmakeraw(&raw);
    tcsetattr(fd, TCSANOW, &raw);
  }
  path_ = name;
  server_ = std::thread([this] { Serve(); });
}

PtyInstrument::~PtyInstrument() {
  stop_ = true;
  server_.join();
  close(slave_);
  close(master_);
}

void PtyInstrument::Serve() {
  w32sim::ScpiInstrument instrument;
  while (!stop_) {
    // The 50 ms limit brings an idle loop back to stop_, so the destructor's join does not wait
    // for input.
    pollfd fd{master_, POLLIN, 0};
    if (poll(&fd, 1, 50) <= 0 || !(fd.revents & POLLIN)) continue;
    char buffer[4096];
    const ssize_t got = read(master_, buffer, sizeof buffer);
    if (got <= 0) continue;
    const std::string answer =
        instrument.Receive(std::string_view(buffer, static_cast<size_t>(got)));
    // write may take only part of the answer; sent marks where the next call resumes.
    for (std::size_t sent = 0; sent < answer.size() && !stop_;) {
      const ssize_t n = write(master_, answer.data() + sent, answer.size() - sent);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        break;
      } else {
        pollfd out{master_, POLLOUT, 0};
        poll(&out, 1, 50);
      }
    }
  }
}

}  // namespace tool
