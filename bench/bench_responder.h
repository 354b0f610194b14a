// Pseudo-terminals whose far ends are served by responder processes, so
// that the CPU time the measuring process uses is the client's alone.
//
// A responder reads lines from the master end and answers:
//   "*IDN?\n"  a 40-byte identification ending in a line feed;
//   "Q<n>\n"   n bytes ending in a line feed;
//   "B<n>\n"   n bytes without a line feed (a bulk read);
//   "S<n>\n"   takes the next n bytes, then answers "OK\n" (a bulk write).
#ifndef TESSEL_BENCH_BENCH_RESPONDER_H
#define TESSEL_BENCH_BENCH_RESPONDER_H

#include <sys/types.h>
#include <string>

inline const std::string kIdnReply = "TESSEL,BENCH-RESPONDER,00000001,1.0.0.0\n";  // 40 bytes

// n bytes of printable filler, ending in a line feed when `line` says so.
std::string Filler(size_t n, bool line);

class ServedPty {
 public:
  // Opens the pair (both ends raw) and starts its responder.
  ServedPty();
  ~ServedPty();
  ServedPty(const ServedPty&) = delete;
  ServedPty& operator=(const ServedPty&) = delete;

  bool Ok() const { return responder_ > 0; }
  const std::string& SlavePath() const { return slavePath_; }

 private:
  int master_ = -1;
  int slaveHold_ = -1;
  pid_t responder_ = -1;
  std::string slavePath_;
};

#endif  // TESSEL_BENCH_BENCH_RESPONDER_H
