// What the benchmark table measures with, and the table itself.
#ifndef TESSEL_BENCH_BENCH_MEASURE_H
#define TESSEL_BENCH_BENCH_MEASURE_H

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "visa.h"

// The median wall time and the mean CPU time of one operation; an empty
// sample when an operation failed.
struct Sample {
  double medianUs = 0;
  double cpuUs = 0;
  bool ok = false;
};

// Runs `operation` count times.
Sample Measure(int count, const std::function<bool()>& operation);
// Rounds of one measurement taken in turn with the others', so that a
// change in the machine's load meets all of them alike: the median of the
// rounds' medians and their mean CPU time.
Sample Combine(const std::vector<Sample>& rounds);
// MiB/s of one operation that moves `bytes`; 0 when it failed.
double Rate(size_t bytes, const std::function<bool()>& operation);

// The share of a core the process used while `wait` ran.
struct CpuShare {
  double wallMs = 0;
  double cpuMs = 0;
  std::string Text() const;
};
CpuShare MeasureCpuShare(const std::function<void()>& wait);

long HeapInUse();
long WallMs();
std::string SizeText(size_t bytes);

// Query round trips ("*IDN?\n" on a pty, an echo on sim:loopback) until.
long QueriesUntil(ViSession vi, size_t replySize, std::chrono::steady_clock::time_point until);

// A plain client of a terminal: raw mode, write, poll and read.
class TermiosClient {
 public:
  explicit TermiosClient(const std::string& path);
  ~TermiosClient();
  TermiosClient(const TermiosClient&) = delete;
  TermiosClient& operator=(const TermiosClient&) = delete;

  bool Write(const std::string& bytes);
  // Reads up to a line feed; the count read, 0 on a failure.
  size_t ReadLine(char* buffer, size_t size);
  bool ReadCount(char* buffer, size_t count);

 private:
  int fd_ = -1;
};

// A session of the default resource manager, closed with the object.
class VisaSession {
 public:
  explicit VisaSession(const std::string& resource);
  ~VisaSession();
  VisaSession(const VisaSession&) = delete;
  VisaSession& operator=(const VisaSession&) = delete;

  bool Ok() const { return vi_ != VI_NULL; }
  ViSession Get() const { return vi_; }

 private:
  ViSession rm_ = VI_NULL;
  ViSession vi_ = VI_NULL;
};

// A child process, started at once, whose standard output is kept.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& arguments);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Waits for it to end; what it wrote, empty when it failed.
  std::string Output();

 private:
  pid_t pid_ = -1;
  int output_ = -1;
};

// Runs the Python client script; its line is "MEDIAN_US CPU_US".
Sample RunPython(const std::string& python, const std::vector<std::string>& arguments);

class Table {
 public:
  void Section(const std::string& title, const std::string& ratioTitle);
  // A timed row with its ratios (wall and CPU) to `floor`, when it has one.
  void Row(const std::string& what, const Sample& sample, const Sample& floor);
  void RateRow(const std::string& what, double mibPerSecond, double floor);
  void ScaleRow(const std::string& what, double perSecond, double ideal);
  void ValueRow(const std::string& what, const std::string& value);
  bool Failed() const { return failed_; }

 private:
  bool failed_ = false;
};

#endif  // TESSEL_BENCH_BENCH_MEASURE_H
