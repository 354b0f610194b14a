#include "posix/telnet_codec.h"

#include <algorithm>
#include <utility>

namespace w32::posix::telnet {

namespace {

// The commands a peer may send outside a subnegotiation that carry no
// option: SE..GA (240..249, of which SE alone is ignored as stray).
bool IsPlainCommand(BYTE byte) {
  return byte >= Se && byte < Sb;
}

std::string TooLong() {
  return "a subnegotiation longer than " + std::to_string(Decoder::MaxSubnegotiation) + " bytes";
}

}  // namespace

bool Decoder::Feed(const BYTE* data, std::size_t size, Sink& sink) {
  const BYTE* end = data + size;
  while (data != end) {
    if (state_ == State::Data) {
      const BYTE* iac = std::find(data, end, Iac);
      if (iac != data) sink.Data(data, static_cast<std::size_t>(iac - data));
      data = iac;
      if (data == end) break;
      state_ = State::Command;
      ++data;
      continue;
    }
    const BYTE byte = *data++;
    switch (state_) {
      case State::Command:
        if (byte == Iac) {
          sink.Data(&Iac, 1);
          state_ = State::Data;
        } else if (byte == Sb) {
          state_ = State::SubOption;
        } else if (byte >= Will) {
          verb_ = byte;
          state_ = State::Option;
        } else if (IsPlainCommand(byte)) {
          state_ = State::Data;
        } else {
          return Break("an unknown Telnet command");
        }
        break;
      case State::Option:
        sink.Negotiation(verb_, byte);
        state_ = State::Data;
        break;
      case State::SubOption:
        if (byte == Iac) return Break("a subnegotiation without an option");
        subOption_ = byte;
        subSize_ = 0;
        state_ = State::Sub;
        break;
      case State::Sub:
        if (byte == Iac) {
          state_ = State::SubIac;
        } else {
          if (subSize_ == sub_.size()) return Break(TooLong());
          sub_[subSize_++] = byte;
        }
        break;
      case State::SubIac:
        if (byte == Se) {
          state_ = State::Data;
          sink.Subnegotiation(subOption_, sub_.data(), subSize_);
        } else if (byte == Iac) {
          if (subSize_ == sub_.size()) return Break(TooLong());
          sub_[subSize_++] = Iac;
          state_ = State::Sub;
        } else {
          return Break("a Telnet command inside a subnegotiation");
        }
        break;
      case State::Data:
        break;
    }
  }
  return true;
}

bool Decoder::Break(std::string what) {
  breach_ = std::move(what);
  return false;
}

void AppendEscaped(std::vector<BYTE>& out, const BYTE* data, std::size_t size) {
  const BYTE* end = data + size;
  while (data != end) {
    const BYTE* iac = std::find(data, end, Iac);
    out.insert(out.end(), data, iac);
    if (iac == end) break;
    out.push_back(Iac);
    out.push_back(Iac);
    data = iac + 1;
  }
}

void AppendNegotiation(std::vector<BYTE>& out, BYTE verb, BYTE option) {
  out.insert(out.end(), {Iac, verb, option});
}

void AppendSubnegotiation(std::vector<BYTE>& out, BYTE option, const BYTE* payload,
                          std::size_t size) {
  out.insert(out.end(), {Iac, Sb, option});
  AppendEscaped(out, payload, size);
  out.insert(out.end(), {Iac, Se});
}

}  // namespace w32::posix::telnet
