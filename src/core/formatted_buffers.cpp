#include "formatted_buffers.h"

#include <algorithm>
#include <vector>

#include "session_route.h"

namespace core {

ViStatus FlushOutput(Session& session) {
  std::string& output = session.formatted.output;
  if (output.empty()) return VI_SUCCESS;
  auto write = PluginOperation<Op::Write>(session);
  if (!write) {
    output.clear();
    return VI_ERROR_NSUP_OPER;
  }
  ViUInt32 written = 0;
  const ViStatus status = write(&session.record, reinterpret_cast<const ViByte*>(output.data()),
                                static_cast<ViUInt32>(output.size()), &written);
  output.clear();
  return status;
}

void DiscardInput(FormattedBuffers& buffers) {
  buffers.input.clear();
  buffers.inputPos = 0;
  buffers.inputEnded = false;
  buffers.inputEndStatus = VI_SUCCESS;
}

ViStatus FlushInput(Session& session) {
  FormattedBuffers& buffers = session.formatted;
  // Without a recorded end the device may still hold the tail of this message, and only then is
  // reading on justified.
  const bool partial = !buffers.input.empty() && !buffers.inputEnded;
  DiscardInput(buffers);
  if (!partial) return VI_SUCCESS;
  BufferSource rest(session);
  while (!buffers.inputEnded && rest.Peek() >= 0) {
    // Peek reads the device only when nothing is buffered, so emptying the buffer forces the next
    // read.
    buffers.input.clear();
    buffers.inputPos = 0;
  }
  DiscardInput(buffers);
  return rest.Status();
}

ViStatus BufferSink::Put(const char* data, std::size_t count) {
  FormattedBuffers& buffers = session_.formatted;
  while (count > 0) {
    // Taking at least 1 keeps the loop moving when the write size is 0. With a size of 4, ten
    // bytes put into an empty buffer go out as 4 and 4, and 2 stay behind.
    const std::size_t room = std::max<std::size_t>(buffers.writeSize, 1) - buffers.output.size();
    const std::size_t part = std::min(room, count);
    buffers.output.append(data, part);
    data += part;
    count -= part;
    if (buffers.output.size() >= buffers.writeSize) {
      const ViStatus status = FlushOutput(session_);
      if (status < VI_SUCCESS) return status;
    }
  }
  return VI_SUCCESS;
}

BufferSource::BufferSource(Session& session) : session_(session) {
  FormattedBuffers& buffers = session.formatted;
  if (buffers.inputPos >= buffers.input.size()) DiscardInput(buffers);
}

int BufferSource::Peek() {
  FormattedBuffers& buffers = session_.formatted;
  if (buffers.inputPos < buffers.input.size()) {
    return static_cast<unsigned char>(buffers.input[buffers.inputPos]);
  }
  if (buffers.inputEnded || status_ < VI_SUCCESS) return -1;
  auto read = PluginOperation<Op::Read>(session_);
  if (!read) {
    status_ = VI_ERROR_NSUP_OPER;
    return -1;
  }
  std::vector<ViByte> chunk(std::max<ViUInt32>(buffers.readSize, 1));
  ViUInt32 count = 0;
  const ViStatus status =
      read(&session_.record, chunk.data(), static_cast<ViUInt32>(chunk.size()), &count);
  if (status < VI_SUCCESS) {
    status_ = status;
    return -1;
  }
  buffers.input.erase(0, buffers.inputPos);
  buffers.inputPos = 0;
  buffers.input.append(reinterpret_cast<const char*>(chunk.data()), count);
  if (status != VI_SUCCESS_MAX_CNT || count == 0) {
    buffers.inputEnded = true;
    buffers.inputEndStatus = status;
  }
  return Peek();
}

}  // namespace core
