// The simulated SCPI instrument on a pseudo-terminal: the slave is the port
// a program opens, the instrument answers on the master from a thread of its
// own.
#ifndef TESSEL_TOOLS_PTY_INSTRUMENT_H
#define TESSEL_TOOLS_PTY_INSTRUMENT_H

#include <atomic>
#include <string>
#include <thread>

namespace tool {

class PtyInstrument {
 public:
  // Throws std::system_error when no pseudo-terminal can be had.
  PtyInstrument();
  ~PtyInstrument();
  PtyInstrument(const PtyInstrument&) = delete;
  PtyInstrument& operator=(const PtyInstrument&) = delete;

  const std::string& path() const { return path_; }

 private:
  void Serve();

  int master_ = -1;
  int slave_ = -1;  // held so that the master stays usable while no one has the port open
  std::string path_;
  std::atomic<bool> stop_{false};
  std::thread server_;
};

}  // namespace tool

#endif  // TESSEL_TOOLS_PTY_INSTRUMENT_H
