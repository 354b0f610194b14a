// The conversions of formatted I/O: printf-style output and scanf-style
// input with the instrument extensions: comma-separated arrays (%,10d),
// definite-length binary blocks (%b, #<digits><length><data>), indefinite
// blocks (%B on output, #0<data>), raw binary (%y), whole messages (%t) and
// lines (%T) on input, and the byte-order modifiers !ob and !ol.  Sizes: no
// modifier is int (float for real arrays and scanned reals), h 16 bits, l 32
// bits (double for reals), ll 64 bits; z and Z are float and double blocks.
#ifndef TESSEL_CORE_FORMATTED_IO_H
#define TESSEL_CORE_FORMATTED_IO_H

#include <cstdarg>
#include <cstddef>

#include "visa.h"

namespace core {

// Where formatted bytes go.  LineEnd follows every newline of the format
// itself, where a buffered writer may send what it holds.
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual ViStatus Put(const char* data, std::size_t count) = 0;
  virtual ViStatus LineEnd() { return VI_SUCCESS; }
};

// Where scanned bytes come from.  Peek gives the next byte without taking
// it, or -1 at the end of the input (or after an error, kept in Status).
class InputSource {
 public:
  virtual ~InputSource() = default;
  virtual int Peek() = 0;
  virtual void Take() = 0;
  virtual ViStatus Status() const { return VI_SUCCESS; }
};

// Formats the arguments `args` points to as `format` says.  VI_ERROR_INV_FMT
// for a conversion it does not know, VI_ERROR_USER_BUF for a null string or
// array, else the first failure of the sink.
ViStatus FormatOutput(const char* format, std::va_list* args, OutputSink& sink);

// Converts input into the arguments `args` points to.  Stops at the first
// byte that does not fit the format (VI_SUCCESS: what was converted is
// stored); VI_ERROR_INV_FMT for an unknown conversion or a malformed block
// (its count then says 0), VI_ERROR_USER_BUF for a null count or target, the
// source's status when it failed.
ViStatus ScanInput(const char* format, std::va_list* args, InputSource& source);

}  // namespace core

#endif  // TESSEL_CORE_FORMATTED_IO_H
