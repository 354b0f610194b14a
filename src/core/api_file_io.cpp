// viReadToFile and viWriteFromFile: basic I/O between a device and a file.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "api_guard.h"
#include "session_route.h"

using namespace core;

namespace {

constexpr ViUInt32 kChunk = 4096;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The session's plug-in operation `name`, for a session the caller may use.
template <Op op, typename Body>
ViStatus WithOperation(ViSession vi, Body body) {
  return WithAccess(vi, [&](Session& session) -> ViStatus {
    const auto operation = PluginOperation<op>(session);
    return operation ? body(session, operation) : VI_ERROR_NSUP_OPER;
  });
}

}  // namespace

extern "C" {

// Reads piece by piece until the message ends, cnt bytes came or a read
// fails; what was read is in the file in every case.
ViStatus viReadToFile(ViSession vi, ViConstString filename, ViUInt32 cnt, ViPUInt32 retCnt) {
  return ApiCall("viReadToFile", vi, [&]() -> ViStatus {
    if (retCnt) *retCnt = 0;
    return WithOperation<Op::Read>(vi, [&](Session& session, vcore_op::Read read) -> ViStatus {
      if (!filename) return VI_ERROR_FILE_ACCESS;
      File file(std::fopen(filename, session.fileAppend ? "ab" : "wb"));
      if (!file) return VI_ERROR_FILE_ACCESS;
      std::vector<ViByte> chunk(kChunk);
      ViUInt32 total = 0;
      ViStatus status = cnt == 0 ? VI_SUCCESS_MAX_CNT : VI_SUCCESS;
      while (total < cnt) {
        ViUInt32 got = 0;
        const ViUInt32 ask = std::min(kChunk, cnt - total);
        status = read(&session.record, chunk.data(), ask, &got);
        if (got && std::fwrite(chunk.data(), 1, got, file.get()) != got) {
          status = VI_ERROR_FILE_IO;
        }
        total += got;
        if (retCnt) *retCnt = total;
        if (status != VI_SUCCESS_MAX_CNT) break;
      }
      if (std::fflush(file.get()) != 0 && status >= VI_SUCCESS) status = VI_ERROR_FILE_IO;
      return status;
    });
  });
}

// The file's bytes, up to cnt, go to the device in one write, so END is sent
// once, after the last of them.
ViStatus viWriteFromFile(ViSession vi, ViConstString filename, ViUInt32 cnt, ViPUInt32 retCnt) {
  return ApiCall("viWriteFromFile", vi, [&]() -> ViStatus {
    if (retCnt) *retCnt = 0;
    return WithOperation<Op::Write>(vi, [&](Session& session, vcore_op::Write write) -> ViStatus {
      if (!filename) return VI_ERROR_FILE_ACCESS;
      File file(std::fopen(filename, "rb"));
      if (!file) return VI_ERROR_FILE_ACCESS;
      std::string data;
      std::vector<char> chunk(kChunk);
      while (data.size() < cnt) {
        const std::size_t ask = std::min<std::size_t>(kChunk, cnt - data.size());
        const std::size_t got = std::fread(chunk.data(), 1, ask, file.get());
        data.append(chunk.data(), got);
        if (got < ask) break;
      }
      if (std::ferror(file.get())) return VI_ERROR_FILE_IO;
      ViUInt32 written = 0;
      const ViStatus status = write(&session.record, reinterpret_cast<const ViByte*>(data.data()),
                                    static_cast<ViUInt32>(data.size()), &written);
      if (retCnt) *retCnt = written;
      return status;
    });
  });
}

}  // extern "C"
