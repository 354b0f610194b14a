// The Telnet framing a network port speaks: a byte stream in which 0xFF
// (IAC) starts a command.  Option negotiation is IAC WILL/WONT/DO/DONT
// OPTION; a subnegotiation is IAC SB OPTION payload IAC SE; a data byte 0xFF
// travels as IAC IAC, in both directions and inside subnegotiations too.
#ifndef TESSEL_WIN32_POSIX_TELNET_CODEC_H
#define TESSEL_WIN32_POSIX_TELNET_CODEC_H

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "w32.h"

namespace w32::posix::telnet {

constexpr BYTE Iac = 255;
constexpr BYTE Dont = 254;
constexpr BYTE Do = 253;
constexpr BYTE Wont = 252;
constexpr BYTE Will = 251;
constexpr BYTE Sb = 250;
constexpr BYTE Se = 240;

constexpr BYTE OptionBinary = 0;
constexpr BYTE OptionEcho = 1;
constexpr BYTE OptionSuppressGoAhead = 3;
constexpr BYTE OptionComPort = 44;

// Where the decoder delivers what it finds.
class Sink {
 public:
  virtual void Data(const BYTE* data, std::size_t size) = 0;
  // verb is Will, Wont, Do or Dont.
  virtual void Negotiation(BYTE verb, BYTE option) = 0;
  // The payload of IAC SB option ... IAC SE, undoubled.
  virtual void Subnegotiation(BYTE option, const BYTE* payload, std::size_t size) = 0;

 protected:
  ~Sink() = default;
};

// Splits a received stream into data, negotiations and subnegotiations; a
// command cut between two segments is completed by the next one.
class Decoder {
 public:
  // Longer subnegotiations are no part of anything a port server says.
  static constexpr std::size_t MaxSubnegotiation = 64;

  // false when the stream breaks the framing (an unknown command, a
  // subnegotiation that does not end in time, a command inside one): the
  // connection cannot be trusted any more.
  bool Feed(const BYTE* data, std::size_t size, Sink& sink);
  // What broke the framing, once Feed has said so: "an unknown Telnet
  // command", "a subnegotiation longer than 64 bytes", ...
  const std::string& Breach() const { return breach_; }

 private:
  enum class State { Data, Command, Option, SubOption, Sub, SubIac };

  bool Break(std::string what);

  State state_ = State::Data;
  BYTE verb_ = 0;
  BYTE subOption_ = 0;
  std::size_t subSize_ = 0;
  std::array<BYTE, MaxSubnegotiation> sub_{};
  std::string breach_;
};

// Appends `size` data bytes with every 0xFF doubled.
void AppendEscaped(std::vector<BYTE>& out, const BYTE* data, std::size_t size);
void AppendNegotiation(std::vector<BYTE>& out, BYTE verb, BYTE option);
void AppendSubnegotiation(std::vector<BYTE>& out, BYTE option, const BYTE* payload,
                          std::size_t size);

}  // namespace w32::posix::telnet

#endif  // TESSEL_WIN32_POSIX_TELNET_CODEC_H
