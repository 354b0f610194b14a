// What every command that talks to an instrument shares: failures with their
// status, the resource manager and a session, the line options, transfers.
#ifndef TESSEL_TOOLS_SESSION_H
#define TESSEL_TOOLS_SESSION_H

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include "visa.h"

namespace CLI {
class App;
}

namespace tool {

// A call that failed: what the tool was doing, the library's status and its
// description of it, with the reason it kept.
class VisaFailure : public std::runtime_error {
 public:
  VisaFailure(std::string doing, ViStatus status, std::string resource, std::string description)
      : std::runtime_error(std::move(doing)),
        status(status),
        resource(std::move(resource)),
        description(std::move(description)) {}
  ViStatus status;
  std::string resource;  // the resource it was about, for the hint
  std::string description;
};

// A command line the tool cannot carry out (exit code 2).
class UsageFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Gives an attribute of the table (attributes.h) a value for the life of the object, then its
// former one back, also when a transfer in between fails.
class TemporaryAttribute {
 public:
  TemporaryAttribute(ViSession vi, ViAttr attribute, ViAttrState value, const std::string& doing);
  ~TemporaryAttribute();
  TemporaryAttribute(const TemporaryAttribute&) = delete;
  TemporaryAttribute& operator=(const TemporaryAttribute&) = delete;

 private:
  ViSession vi_;
  ViAttr attribute_;
  long long former_ = 0;
};

// The resource a command-line argument names: a bare device path
// (/dev/ttyUSB0) is the resource that carries it, ASRL/dev/ttyUSB0::INSTR;
// anything else (ASRL1::INSTR, COM1, an alias) stands as it is.
std::string ResourceName(const std::string& argument);
// The device path an argument carries, as a bare path or in a resource
// name; "" when it carries none.
std::string CarriedPath(const std::string& argument);

// How often a thread that aborts another's transfers (viTerminate) repeats
// the abort until that thread has stopped: an abort ends only the transfers
// already begun, and the other thread may be about to begin one.
constexpr std::chrono::milliseconds kAbortRepeat{10};

// Throws VisaFailure for an error status of a call on `vi`; returns
// warnings and successes.  The library keeps the system's reason for a
// failure with the object the call was made on, and only there: the
// description is taken from `vi` before it may close.  VI_NULL for a call on
// no object gives the description without a reason.
ViStatus Check(ViObject vi, ViStatus status, const std::string& doing,
               const std::string& resource = {});

class ResourceManager {
 public:
  ResourceManager();
  ~ResourceManager() { viClose(rm_); }
  ResourceManager(const ResourceManager&) = delete;
  ResourceManager& operator=(const ResourceManager&) = delete;
  ViSession get() const { return rm_; }

 private:
  ViSession rm_ = VI_NULL;
};

// The settings a command line may give a session before it talks.
struct LineOptions {
  std::optional<ViUInt32> baud;
  std::optional<ViUInt16> dataBits;
  std::string parity, stopBits, flow;
  ViUInt32 timeoutMs = 2000;
  std::string termchar = "\\n";

  void AddTo(CLI::App& command);
  void ApplyTo(ViSession vi, const std::string& resource) const;
  unsigned char Termchar() const;
};

class Instrument {
 public:
  Instrument(const ResourceManager& rm, const std::string& resource, const LineOptions& line);
  ~Instrument() { viClose(vi_); }
  Instrument(const Instrument&) = delete;
  Instrument& operator=(const Instrument&) = delete;
  ViSession get() const { return vi_; }
  const std::string& resource() const { return resource_; }

  void Set(ViAttr attribute, ViAttrState value, const std::string& doing);
  void Write(const std::string& bytes);
  // Up to the termination character, or a definite-length block (#NDDD...)
  // whole with the line end after it.
  std::string ReadResponse();
  // Exactly `count` bytes (fewer at END), or up to `until`.
  std::string ReadCount(std::size_t count);
  std::string ReadUntil(unsigned char until);
  // Writes `command` and the termination character; the answer without its
  // line end.
  std::string Query(const std::string& command);
  ViUInt16 ReadStatusByte();

 private:
  std::string ReadChunk(std::size_t most, bool& done);
  std::string ReadExactly(std::size_t count);

  ViSession vi_ = VI_NULL;
  std::string resource_;
  unsigned char termchar_ = '\n';
};

// `text` without the line feeds and carriage returns it ends with.
std::string TrimLineEnd(std::string text);

// Text for people: printable bytes as they are, the others escaped; or hex.
std::string Printable(const std::string& bytes);
std::string HexDump(const std::string& bytes);
// "41 42 0a" or "41420a" to bytes; nothing when the text is not hex.
std::optional<std::string> ParseHex(const std::string& text);
// \n, \r, \t, \\ and \xHH in command-line text to bytes.
std::string Unescape(const std::string& text);

}  // namespace tool

#endif  // TESSEL_TOOLS_SESSION_H
