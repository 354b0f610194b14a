// The Telnet decoder of network ports on any stream a server may send, cut
// into two segments at a place the input chooses: it never holds more of a
// subnegotiation than it may, and the cut changes nothing of what it finds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "posix/telnet_codec.h"

namespace {

using namespace w32::posix;

// The data bytes, and each command with the count of data bytes before it.
class Recorder final : public telnet::Sink {
 public:
  void Data(const w32::BYTE* bytes, std::size_t size) override {
    data.append(reinterpret_cast<const char*>(bytes), size);
  }
  void Negotiation(w32::BYTE verb, w32::BYTE option) override {
    commands += std::to_string(data.size()) + "N" + std::to_string(verb) + "," +
                std::to_string(option) + ";";
  }
  void Subnegotiation(w32::BYTE option, const w32::BYTE* payload, std::size_t size) override {
    if (size > telnet::Decoder::MaxSubnegotiation) std::abort();
    commands += std::to_string(data.size()) + "S" + std::to_string(option) + ":";
    for (std::size_t i = 0; i < size; ++i) commands += std::to_string(payload[i]) + ",";
    commands += ";";
  }
  std::string data;
  std::string commands;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t cut = std::min<std::size_t>(input[0], size - 1);
  const std::uint8_t* data = input + 1;
  --size;
  telnet::Decoder whole;
  Recorder once;
  const bool wholeOk = whole.Feed(data, size, once);
  telnet::Decoder split;
  Recorder twice;
  const bool splitOk = split.Feed(data, cut, twice) && split.Feed(data + cut, size - cut, twice);
  if (wholeOk != splitOk) std::abort();
  if (wholeOk && (once.data != twice.data || once.commands != twice.commands)) std::abort();
  if (once.data.size() > size) std::abort();
  return 0;
}
