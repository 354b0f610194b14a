/*
 * Times operations by wall clock and by the CPU use of the whole process, and prints the results
 * as rows of a Markdown-style table. Measure condenses repeated runs into a Sample, Combine merges
 * the Samples of several rounds, and the Table rows set a result against a floor or an ideal. The
 * terminal client, the VISA session and the child process supply operations to be timed, and
 * release what they hold in their destructors. Failures travel as values, such as a Sample that is
 * not ok or a rate of 0, until a row prints them and marks the table as failed.
 */
#include "bench_measure.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// User plus system time of all threads of the process, so work done on a library's threads is
// included.
double CpuUs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto us = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + t.tv_usec; };
  return us(usage.ru_utime) + us(usage.ru_stime);
}

double UsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Empty when there is nothing to compare with; 30 against a floor of 12 gives "2.50x".
std::string Ratio(double value, double floor) {
  return floor > 0 && value > 0 ? Fixed(value / floor, 2) + "x" : "";
}

void Print(const std::string& what, const std::string& a, const std::string& b,
           const std::string& c, const std::string& d) {
  std::printf("| %-58s | %12s | %12s | %9s | %9s |\n", what.c_str(), a.c_str(), b.c_str(),
              c.c_str(), d.c_str());
}

}  // namespace

// One failed operation discards the whole sample. A count of 0 gives a sample that is not ok; a
// negative count must not be passed, as reserve would get a huge size.
Sample Measure(int count, const std::function<bool()>& operation) {
  std::vector<double> times;
  times.reserve(static_cast<size_t>(count));
  const double cpuBefore = CpuUs();
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    if (!operation()) return {};
    times.push_back(UsSince(start));
  }
  Sample sample;
  // A mean over the whole loop, so the clock reads and the storing of times count too; max avoids
  // a division by zero.
  sample.cpuUs = (CpuUs() - cpuBefore) / std::max(count, 1);
  std::sort(times.begin(), times.end());
  sample.medianUs = times.empty() ? 0 : times[times.size() / 2];
  sample.ok = !times.empty();
  return sample;
}

// Medians of 10, 50 and 12 give 12, so one disturbed round does not shift the result. A single
// failed round fails the whole, and so does an empty list.
Sample Combine(const std::vector<Sample>& rounds) {
  std::vector<double> medians;
  Sample sample;
  for (const Sample& round : rounds) {
    if (!round.ok) return {};
    medians.push_back(round.medianUs);
    sample.cpuUs += round.cpuUs / static_cast<double>(rounds.size());
  }
  std::sort(medians.begin(), medians.end());
  sample.medianUs = medians.empty() ? 0 : medians[medians.size() / 2];
  sample.ok = !medians.empty();
  return sample;
}

double Rate(size_t bytes, const std::function<bool()>& operation) {
  const auto start = Clock::now();
  if (!operation()) return 0;
  // Bytes to MiB, then microseconds to seconds: 8388608 bytes in 500000 us are 8 MiB in 0.5 s, or
  // 16 MiB/s.
  return static_cast<double>(bytes) / (1 << 20) / (UsSince(start) / 1e6);
}

std::string CpuShare::Text() const {
  // 2.5 ms of CPU in 1000 ms reads "0.2500 % of a core". Wall times below 1 ms count as 1 in the
  // division.
  return Fixed(cpuMs, 2) + " ms CPU in " + Fixed(wallMs, 0) +
         " ms: " + Fixed(100.0 * cpuMs / std::max(wallMs, 1.0), 4) + " % of a core";
}

CpuShare MeasureCpuShare(const std::function<void()>& wait) {
  const double cpuBefore = CpuUs();
  const auto start = Clock::now();
  wait();
  return {UsSince(start) / 1000, (CpuUs() - cpuBefore) / 1000};
}

long HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  // glibc counts large blocks that it maps separately in hblkhd, not in uordblks, so both are
  // needed.
  return static_cast<long>(info.uordblks + info.hblkhd);
}

// Uses the system clock, whose epoch other processes share, so that times can be compared between
// them; it can jump when the clock is set.
long WallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string SizeText(size_t bytes) {
  // The division drops the remainder: 1536 gives "1 KiB".
  return bytes >= 1024 ? std::to_string(bytes / 1024) + " KiB" : std::to_string(bytes) + " B";
}

// The time is checked between round trips, so the last one may end after `until`. A failed call or
// a reply of another length ends the loop, and the count so far is returned.
long QueriesUntil(ViSession vi, size_t replySize, Clock::time_point until) {
  static const char kQuery[] = "*IDN?\n";
  char reply[256];
  long count = 0;
  while (Clock::now() < until) {
    ViUInt32 done = 0;
    if (viWrite(vi, reinterpret_cast<ViConstBuf>(kQuery), 6, &done) < VI_SUCCESS) break;
    if (viRead(vi, reinterpret_cast<ViBuf>(reply), sizeof reply, &done) < VI_SUCCESS ||
        done != replySize) {
      break;
    }
    ++count;
  }
  return count;
}

TermiosClient::TermiosClient(const std::string& path) {
  // O_NOCTTY keeps the terminal from becoming the controlling terminal of the process.
  fd_ = open(path.c_str(), O_RDWR | O_NOCTTY);
  if (fd_ < 0) return;
  termios raw{};
  tcgetattr(fd_, &raw);
  // Raw mode turns off echo, line editing and line feed translation, so that bytes pass unchanged.
  cfmakeraw(&raw);
  tcsetattr(fd_, TCSANOW, &raw);
}

TermiosClient::~TermiosClient() {
  if (fd_ >= 0) close(fd_);
}

bool TermiosClient::Write(const std::string& bytes) {
  size_t done = 0;
  while (fd_ >= 0 && done < bytes.size()) {
    const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return done == bytes.size();
}

// Looks for the line feed just at the end of what has arrived, which suits one reply per query.
// The buffer gets no terminating zero, and filling it without a line feed counts as a failure.
size_t TermiosClient::ReadLine(char* buffer, size_t size) {
  size_t got = 0;
  while (got < size) {
    pollfd p{fd_, POLLIN, 0};
    // The 5 seconds start anew for each piece. poll ignores a negative descriptor, so a client
    // that did not open fails here after the timeout.
    if (poll(&p, 1, 5000) != 1) return 0;
    const ssize_t n = read(fd_, buffer + got, size - got);
    if (n <= 0) return 0;
    got += static_cast<size_t>(n);
    if (buffer[got - 1] == '\n') return got;
  }
  return 0;
}

bool TermiosClient::ReadCount(char* buffer, size_t count) {
  size_t got = 0;
  while (got < count) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) return false;
    // Asks for no more than is still missing, so later bytes stay in the terminal for the next
    // read.
    const ssize_t n = read(fd_, buffer + got, count - got);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

VisaSession::VisaSession(const std::string& resource) {
  if (viOpenDefaultRM(&rm_) < VI_SUCCESS) return;
  if (viOpen(rm_, resource.c_str(), VI_NULL, 0, &vi_) < VI_SUCCESS) vi_ = VI_NULL;
}

VisaSession::~VisaSession() {
  // The session goes before the manager it was opened through.
  if (vi_ != VI_NULL) viClose(vi_);
  if (rm_ != VI_NULL) viClose(rm_);
}

Child::Child(const std::string& program, const std::vector<std::string>& arguments) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  std::vector<std::string> all{program};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // argv points into the strings of `all`, which must therefore be complete by now and outlive the
  // spawn.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end has to go, or Output would never see the end of the stream.
  close(pipeFds[1]);
  output_ = pipeFds[0];
}

Child::~Child() {
  Output();
}

// Reads to the end before waiting: a child blocked on a full pipe would never exit. Both fields
// are then reset, so a second call, such as the destructor's, returns an empty string at once.
std::string Child::Output() {
  std::string text;
  char buffer[256];
  for (ssize_t n; output_ >= 0 && (n = read(output_, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(n));
  if (output_ >= 0) close(output_);
  output_ = -1;
  int status = 0;
  if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status) &&
      WEXITSTATUS(status) == 0) {
    pid_ = -1;
    return text;
  }
  pid_ = -1;
  return "";
}

Sample RunPython(const std::string& python, const std::vector<std::string>& arguments) {
  Child child(python, arguments);
  std::istringstream line(child.Output());
  Sample sample;
  // A failed child yields an empty string, so the extraction fails and ok stays false.
  sample.ok = static_cast<bool>(line >> sample.medianUs >> sample.cpuUs);
  return sample;
}

void Table::Section(const std::string& title, const std::string& ratioTitle) {
  std::printf("\n%s%s\n\n", title.c_str(), ratioTitle.empty() ? "" : (", " + ratioTitle).c_str());
  Print("", "value", "CPU", "ratio", "CPU ratio");
  // The dashes follow Print's widths plus the blanks around a cell: 58 + 2 = 60, and 12 + 2 = 13
  // dashes and a colon.
  std::printf("|%s|%s:|%s:|%s:|%s:|\n", std::string(60, '-').c_str(), std::string(13, '-').c_str(),
              std::string(13, '-').c_str(), std::string(10, '-').c_str(),
              std::string(10, '-').c_str());
}

// A floor that is not ok leaves the ratio cells blank and does not fail the table.
void Table::Row(const std::string& what, const Sample& sample, const Sample& floor) {
  if (!sample.ok) {
    failed_ = true;
    Print(what, "failed", "", "", "");
    return;
  }
  Print(what, Fixed(sample.medianUs, 1) + " us", Fixed(sample.cpuUs, 1) + " us",
        floor.ok ? Ratio(sample.medianUs, floor.medianUs) : "",
        floor.ok ? Ratio(sample.cpuUs, floor.cpuUs) : "");
  std::fflush(stdout);
}

void Table::RateRow(const std::string& what, double mibPerSecond, double floor) {
  if (mibPerSecond <= 0) failed_ = true;
  Print(what, mibPerSecond > 0 ? Fixed(mibPerSecond, 1) + " MiB/s" : "failed", "",
        Ratio(mibPerSecond, floor), "");
  std::fflush(stdout);
}

// 3600 per second against an ideal of 4000 shows "0.90x".
void Table::ScaleRow(const std::string& what, double perSecond, double ideal) {
  if (perSecond <= 0) failed_ = true;
  Print(what, Fixed(perSecond, 0) + " /s", "", Ratio(perSecond, ideal), "");
  std::fflush(stdout);
}

void Table::ValueRow(const std::string& what, const std::string& value) {
  std::printf("| %-58s | %s\n", what.c_str(), value.c_str());
  std::fflush(stdout);
}
