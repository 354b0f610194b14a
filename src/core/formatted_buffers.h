// The formatted-I/O buffers of an instrument session: formatted output
// collects in the write buffer until it is full, a newline of the format
// passes, the session flushes it or a read follows; formatted input reads
// from the device into the read buffer, one message at a time.  Callers hold
// the buffers' mutex and are inside a call scope of the session.
#ifndef TESSEL_CORE_FORMATTED_BUFFERS_H
#define TESSEL_CORE_FORMATTED_BUFFERS_H

#include <string>

#include "formatted_io.h"
#include "objects.h"

namespace core {

// Sends what the write buffer holds through the plug-in; on a failure what
// was not sent is dropped.
ViStatus FlushOutput(Session& session);

// Drops what the read buffer holds.
void DiscardInput(FormattedBuffers& buffers);

// Drops what the read buffer holds and, when that was only the start of a
// message, the rest of the message from the device.
ViStatus FlushInput(Session& session);

// Formatted output into the write buffer.
class BufferSink : public OutputSink {
 public:
  explicit BufferSink(Session& session) : session_(session) {}
  ViStatus Put(const char* data, std::size_t count) override;
  ViStatus LineEnd() override { return FlushOutput(session_); }

 private:
  Session& session_;
};

// Formatted input from the read buffer, which reads the device as needed
// until the message ends.
class BufferSource : public InputSource {
 public:
  // A read buffer that has given all of one message starts the next one.
  explicit BufferSource(Session& session);
  int Peek() override;
  void Take() override { ++session_.formatted.inputPos; }
  ViStatus Status() const override { return status_; }

 private:
  Session& session_;
  ViStatus status_ = VI_SUCCESS;
};

// Output into memory, for viSPrintf.
class StringSink : public OutputSink {
 public:
  ViStatus Put(const char* data, std::size_t count) override {
    text.append(data, count);
    return VI_SUCCESS;
  }
  std::string text;
};

// Input from a NUL-terminated text, for viSScanf.
class StringSource : public InputSource {
 public:
  explicit StringSource(const char* text) : next_(text) {}
  int Peek() override { return *next_ ? static_cast<unsigned char>(*next_) : -1; }
  void Take() override { ++next_; }

 private:
  const char* next_;
};

}  // namespace core

#endif  // TESSEL_CORE_FORMATTED_BUFFERS_H
