// Formatted and buffered I/O of the C API, and the operations that act on
// the formatted-I/O buffers beside the plug-in's own: viSetBuf, viFlush and
// viClear.
#include <cstdarg>
#include <cstring>
#include <mutex>

#include "api_guard.h"
#include "formatted_buffers.h"
#include "session_route.h"

using namespace core;

namespace {

// Runs `body` on an instrument session the caller may use now, holding the
// session's buffers.
template <typename Body>
ViStatus WithBuffers(ViSession vi, Body body) {
  // Access is checked before the mutex is taken, and the mutex stays held until body returns. A
  // call that prints and then scans inside one body, as viVQueryf does, therefore cannot have
  // another WithBuffers call on the session come between its two halves.
  return WithAccess(vi, [&](Session& session) -> ViStatus {
    std::lock_guard guard(session.formatted.mutex);
    return body(session);
  });
}

// Runs `body` on a copy of an argument list, as the v-functions take it.
template <typename Body>
ViStatus WithArguments(ViVAList params, Body body) {
  std::va_list args;
  // Where va_list is an array type, a parameter of that type is really a pointer, so its address
  // is no std::va_list*. The local copy gives body a true list to advance through, and the
  // caller's own list stays where it was.
  va_copy(args, params);
  const ViStatus status = body(&args);
  va_end(args);
  return status;
}

// A formatting that ends a call: the write buffer goes out when its mode
// says so, and nothing of a failed formatting is sent later.
ViStatus Print(Session& session, const char* format, std::va_list* args) {
  BufferSink sink(session);
  const ViStatus status = FormatOutput(format, args, sink);
  if (status < VI_SUCCESS) {
    // This empties the whole buffer, including text that earlier successful calls left waiting in
    // a mode other than VI_FLUSH_ON_ACCESS.
    session.formatted.output.clear();
    return status;
  }
  // In the other modes the text stays buffered until a later flush, for example the one that opens
  // the next Scan.
  return session.formatted.writeMode == VI_FLUSH_ON_ACCESS ? FlushOutput(session) : status;
}

// Output waiting in the write buffer goes first, so that a query's command
// reaches the instrument before its answer is awaited.
ViStatus Scan(Session& session, const char* format, std::va_list* args) {
  const ViStatus flushed = FlushOutput(session);
  if (flushed < VI_SUCCESS) return flushed;
  BufferSource source(session);
  const ViStatus status = ScanInput(format, args, source);
  if (status < VI_SUCCESS) {
    // What is left of the answer goes too, so the next scan does not start in the middle of a
    // message that failed to match.
    DiscardInput(session.formatted);
    return status;
  }
  return session.formatted.readMode == VI_FLUSH_ON_ACCESS ? FlushInput(session) : status;
}

// viSPrintf and viSScanf need a session but use no device.
ViStatus CheckSession(ViSession vi) {
  // Only the handle is looked up: neither WithAccess nor the buffer mutex is involved, so
  // formatting to or from a string leaves the session's buffers alone.
  return FindInstrument(vi) ? VI_SUCCESS : NotAnInstrument(vi);
}

}  // namespace

extern "C" {

ViStatus viVPrintf(ViSession vi, ViConstString writeFmt, ViVAList params) {
  return ApiCall("viVPrintf", vi, [&]() -> ViStatus {
    return WithArguments(params, [&](std::va_list* args) {
      return WithBuffers(vi, [&](Session& session) { return Print(session, writeFmt, args); });
    });
  });
}

// The variadic functions only build the list and forward it; ApiCall is entered once, in the
// v-function and under that function's name.
ViStatus viPrintf(ViSession vi, ViConstString writeFmt, ...) {
  std::va_list args;
  va_start(args, writeFmt);
  const ViStatus status = viVPrintf(vi, writeFmt, args);
  va_end(args);
  return status;
}

ViStatus viVSPrintf(ViSession vi, ViPBuf buf, ViConstString writeFmt, ViVAList params) {
  return ApiCall("viVSPrintf", vi, [&]() -> ViStatus {
    const ViStatus valid = CheckSession(vi);
    if (valid < VI_SUCCESS) return valid;
    if (!buf) return VI_ERROR_USER_BUF;
    // Formatting goes to a string of its own first, so a failure leaves buf untouched, and an
    // argument that points into buf is read before buf is overwritten.
    StringSink sink;
    const ViStatus status = WithArguments(
        params, [&](std::va_list* args) { return FormatOutput(writeFmt, args, sink); });
    if (status < VI_SUCCESS) return status;
    // The extra byte is the terminating null: a text of 5 characters writes 6 bytes to buf.
    std::memcpy(buf, sink.text.c_str(), sink.text.size() + 1);
    return status;
  });
}

ViStatus viSPrintf(ViSession vi, ViPBuf buf, ViConstString writeFmt, ...) {
  std::va_list args;
  va_start(args, writeFmt);
  const ViStatus status = viVSPrintf(vi, buf, writeFmt, args);
  va_end(args);
  return status;
}

ViStatus viVScanf(ViSession vi, ViConstString readFmt, ViVAList arg) {
  return ApiCall("viVScanf", vi, [&]() -> ViStatus {
    return WithArguments(arg, [&](std::va_list* args) {
      return WithBuffers(vi, [&](Session& session) { return Scan(session, readFmt, args); });
    });
  });
}

ViStatus viScanf(ViSession vi, ViConstString readFmt, ...) {
  std::va_list args;
  va_start(args, readFmt);
  const ViStatus status = viVScanf(vi, readFmt, args);
  va_end(args);
  return status;
}

ViStatus viVSScanf(ViSession vi, ViConstBuf buf, ViConstString readFmt, ViVAList arg) {
  return ApiCall("viVSScanf", vi, [&]() -> ViStatus {
    const ViStatus valid = CheckSession(vi);
    if (valid < VI_SUCCESS) return valid;
    if (!buf) return VI_ERROR_USER_BUF;
    StringSource source(reinterpret_cast<const char*>(buf));
    return WithArguments(arg, [&](std::va_list* args) { return ScanInput(readFmt, args, source); });
  });
}

ViStatus viSScanf(ViSession vi, ViConstBuf buf, ViConstString readFmt, ...) {
  std::va_list args;
  va_start(args, readFmt);
  const ViStatus status = viVSScanf(vi, buf, readFmt, args);
  va_end(args);
  return status;
}

ViStatus viVQueryf(ViSession vi, ViConstString writeFmt, ViConstString readFmt, ViVAList params) {
  return ApiCall("viVQueryf", vi, [&]() -> ViStatus {
    // Print and Scan share one list, and Scan goes on where Print stopped. With "CH%d" and "%d"
    // the caller passes an int for the command, then a pointer for the answer. Giving each its own
    // copy would make Scan take the int as its pointer.
    return WithArguments(params, [&](std::va_list* args) {
      return WithBuffers(vi, [&](Session& session) {
        DiscardInput(session.formatted);  // the answer to come is the one asked for
        const ViStatus printed = Print(session, writeFmt, args);
        // A failed print ends the query here, since no answer would come. If the write mode left
        // the command in the buffer, Scan's opening flush sends it.
        return printed < VI_SUCCESS ? printed : Scan(session, readFmt, args);
      });
    });
  });
}

ViStatus viQueryf(ViSession vi, ViConstString writeFmt, ViConstString readFmt, ...) {
  std::va_list args;
  va_start(args, readFmt);
  const ViStatus status = viVQueryf(vi, writeFmt, readFmt, args);
  va_end(args);
  return status;
}

ViStatus viBufWrite(ViSession vi, ViConstBuf buf, ViUInt32 cnt, ViPUInt32 retCnt) {
  return ApiCall("viBufWrite", vi, [&]() -> ViStatus {
    if (retCnt) *retCnt = 0;
    return WithBuffers(vi, [&](Session& session) -> ViStatus {
      // A null buf is accepted when cnt is 0.
      if (!buf && cnt) return VI_ERROR_USER_BUF;
      BufferSink sink(session);
      ViStatus status = sink.Put(reinterpret_cast<const char*>(buf), cnt);
      if (status >= VI_SUCCESS && session.formatted.writeMode == VI_FLUSH_ON_ACCESS) {
        status = FlushOutput(session);
      }
      // The count is all or nothing: cnt on success, otherwise the 0 stored at the start. It tells
      // what was accepted, which in a mode other than VI_FLUSH_ON_ACCESS may still be waiting in
      // the buffer.
      if (status >= VI_SUCCESS && retCnt) *retCnt = cnt;
      return status;
    });
  });
}

// Gives what the read buffer holds, reading one more piece of the message
// first when it is empty.
ViStatus viBufRead(ViSession vi, ViPBuf buf, ViUInt32 cnt, ViPUInt32 retCnt) {
  return ApiCall("viBufRead", vi, [&]() -> ViStatus {
    if (retCnt) *retCnt = 0;
    return WithBuffers(vi, [&](Session& session) -> ViStatus {
      if (!buf && cnt) return VI_ERROR_USER_BUF;
      FormattedBuffers& buffers = session.formatted;
      BufferSource source(session);
      // Peek fills an empty buffer. A negative result is an error only if Status fails too;
      // otherwise the call goes on with what is held, possibly nothing. With cnt 0 the source is
      // not touched.
      if (cnt > 0 && source.Peek() < 0 && source.Status() < VI_SUCCESS) return source.Status();
      const std::size_t held = buffers.input.size() - buffers.inputPos;
      const std::size_t given = std::min<std::size_t>(held, cnt);
      std::memcpy(buf, buffers.input.data() + buffers.inputPos, given);
      buffers.inputPos += given;
      if (retCnt) *retCnt = static_cast<ViUInt32>(given);
      const bool all = buffers.inputPos == buffers.input.size();
      // The end status is given only once the message has ended and its last held byte is handed
      // over. With 100 bytes held, inputPos 90 and cnt 20, 10 bytes are given and inputPos becomes
      // 100: the result is inputEndStatus if inputEnded is set, else VI_SUCCESS_MAX_CNT, although
      // fewer than 20 came.
      return all && buffers.inputEnded ? buffers.inputEndStatus : VI_SUCCESS_MAX_CNT;
    });
  });
}

ViStatus viSetBuf(ViSession vi, ViUInt16 mask, ViUInt32 size) {
  return ApiCall("viSetBuf", vi, [&]() -> ViStatus {
    return WithBuffers(vi, [&](Session& session) -> ViStatus {
      FormattedBuffers& buffers = session.formatted;
      if ((mask & (VI_READ_BUF | VI_WRITE_BUF)) && size == 0) return VI_ERROR_INV_SIZE;
      if (mask & VI_WRITE_BUF) {
        const ViStatus flushed = FlushOutput(session);
        if (flushed < VI_SUCCESS) return flushed;
        buffers.writeSize = size;
      }
      if (mask & VI_READ_BUF) buffers.readSize = size;
      auto setBuf = PluginOperation<Op::SetBuf>(session);
      return setBuf ? setBuf(&session.record, mask, size) : VI_SUCCESS;
    });
  });
}

ViStatus viFlush(ViSession vi, ViUInt16 mask) {
  return ApiCall("viFlush", vi, [&]() -> ViStatus {
    return WithBuffers(vi, [&](Session& session) -> ViStatus {
      FormattedBuffers& buffers = session.formatted;
      if (mask & VI_WRITE_BUF_DISCARD) buffers.output.clear();
      if (mask & VI_WRITE_BUF) {
        const ViStatus flushed = FlushOutput(session);
        if (flushed < VI_SUCCESS) return flushed;
      }
      if (mask & VI_READ_BUF_DISCARD) DiscardInput(buffers);
      if (mask & VI_READ_BUF) {
        const ViStatus flushed = FlushInput(session);
        if (flushed < VI_SUCCESS) return flushed;
      }
      auto flush = PluginOperation<Op::Flush>(session);
      return flush ? flush(&session.record, mask) : VI_SUCCESS;
    });
  });
}

ViStatus viClear(ViSession vi) {
  return ApiCall("viClear", vi, [&]() -> ViStatus {
    return WithBuffers(vi, [&](Session& session) -> ViStatus {
      session.formatted.output.clear();
      DiscardInput(session.formatted);
      auto clear = PluginOperation<Op::Clear>(session);
      return clear ? clear(&session.record) : VI_ERROR_NSUP_OPER;
    });
  });
}

}  // extern "C"
