#include "session.h"

#include <strings.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>

#include "attributes.h"
#include "progress.h"

namespace tool {

std::string ResourceName(const std::string& argument) {
  return argument.starts_with('/') ? "ASRL" + argument + "::INSTR" : argument;
}

std::string CarriedPath(const std::string& argument) {
  const std::string name = ResourceName(argument);
  const std::size_t classStart = name.rfind("::");
  if (name.size() < 5 || strncasecmp(name.c_str(), "ASRL/", 5) != 0 ||
      classStart == std::string::npos) {
    return {};
  }
  return name.substr(4, classStart - 4);
}

namespace {

std::string Description(ViObject vi, ViStatus status) {
  char text[512] = "";
  if (vi != VI_NULL && viStatusDesc(vi, status, text) >= VI_SUCCESS) return text;
  ViSession rm = VI_NULL;
  if (viOpenDefaultRM(&rm) < VI_SUCCESS) return {};
  viStatusDesc(rm, status, text);
  viClose(rm);
  return text;
}

}  // namespace

ViStatus Check(ViObject vi, ViStatus status, const std::string& doing,
               const std::string& resource) {
  if (status < VI_SUCCESS) throw VisaFailure(doing, status, resource, Description(vi, status));
  return status;
}

TemporaryAttribute::TemporaryAttribute(ViSession vi, ViAttr attribute, ViAttrState value,
                                       const std::string& doing)
    : vi_(vi), attribute_(attribute) {
  AttributeValue former;
  Check(vi, ReadAttribute(vi, AttributeById(attribute), former), doing);
  former_ = former.number;
  Check(vi, viSetAttribute(vi, attribute, value), doing);
}

TemporaryAttribute::~TemporaryAttribute() {
  viSetAttribute(vi_, attribute_, static_cast<ViAttrState>(former_));
}

ResourceManager::ResourceManager() {
  Check(VI_NULL, viOpenDefaultRM(&rm_), "opening the resource manager");
}

void LineOptions::AddTo(CLI::App& command) {
  command.add_option("--baud", baud, "baud rate, e.g. 115200");
  command.add_option("--data-bits", dataBits, "data bits, 5 to 8");
  command.add_option("--parity", parity, "none, odd, even, mark or space");
  command.add_option("--stop-bits", stopBits, "1, 1.5 or 2");
  command.add_option("--flow", flow, "none, xon_xoff, rts_cts or dtr_dsr (joined with |)");
  command.add_option("--timeout", timeoutMs, "time-out of each transfer in ms")
      ->capture_default_str();
  command
      .add_option("--termchar", termchar,
                  "termination character: \\n, \\r, a character or a number")
      ->capture_default_str();
}

unsigned char LineOptions::Termchar() const {
  const auto character = ParseCharacter(termchar);
  if (!character) throw UsageFailure("--termchar: not a character: " + termchar);
  return *character;
}

namespace {

// Transfers go in pieces of this size, so that a progress bar moves on a slow
// line too (512 bytes take half a second at 9600 baud).
constexpr std::size_t kChunkBytes = 512;

void SetNamed(ViSession vi, ViAttr id, const std::string& text, const std::string& option,
              const std::string& resource) {
  if (text.empty()) return;
  const Attribute& attribute = AttributeById(id);
  const auto value = ParseValue(attribute, text);
  if (!value) throw UsageFailure(option + ": not a value of " + attribute.constant + ": " + text);
  Check(vi, viSetAttribute(vi, id, static_cast<ViAttrState>(*value)), "setting " + option,
        resource);
}

}  // namespace

void LineOptions::ApplyTo(ViSession vi, const std::string& resource) const {
  const unsigned char character = Termchar();
  Check(vi, viSetAttribute(vi, VI_ATTR_TMO_VALUE, timeoutMs), "setting --timeout", resource);
  Check(vi, viSetAttribute(vi, VI_ATTR_TERMCHAR, character), "setting --termchar", resource);
  Check(vi, viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE), "setting --termchar", resource);
  if (baud) Check(vi, viSetAttribute(vi, VI_ATTR_ASRL_BAUD, *baud), "setting --baud", resource);
  if (dataBits) {
    Check(vi, viSetAttribute(vi, VI_ATTR_ASRL_DATA_BITS, *dataBits), "setting --data-bits",
          resource);
  }
  SetNamed(vi, VI_ATTR_ASRL_PARITY, parity, "--parity", resource);
  SetNamed(vi, VI_ATTR_ASRL_STOP_BITS, stopBits, "--stop-bits", resource);
  SetNamed(vi, VI_ATTR_ASRL_FLOW_CNTRL, flow, "--flow", resource);
}

Instrument::Instrument(const ResourceManager& rm, const std::string& resource,
                       const LineOptions& line)
    : resource_(resource), termchar_(line.Termchar()) {
  // The record's line settings are where the port starts: what `tessel config add` or
  // `tessel set --save` put there.
  Check(rm.get(),
        viOpen(rm.get(), ResourceName(resource).c_str(), VI_LOAD_CONFIG, line.timeoutMs, &vi_),
        "opening " + resource, resource);
  line.ApplyTo(vi_, resource);
}

void Instrument::Set(ViAttr attribute, ViAttrState value, const std::string& doing) {
  Check(vi_, viSetAttribute(vi_, attribute, value), doing, resource_);
}

void Instrument::Write(const std::string& bytes) {
  Progress progress("writing", bytes.size());
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t chunk = std::min(bytes.size() - done, kChunkBytes);
    ViUInt32 count = 0;
    Check(vi_,
          viWrite(vi_, reinterpret_cast<ViConstBuf>(bytes.data() + done),
                  static_cast<ViUInt32>(chunk), &count),
          "writing to " + resource_, resource_);
    done += count;
    progress.Update(done);
  }
  // On to the line before the session may close: closing discards what the
  // port has not sent yet.
  const ViStatus flushed = viFlush(vi_, VI_IO_OUT_BUF);
  if (flushed != VI_ERROR_NSUP_OPER) Check(vi_, flushed, "sending to " + resource_, resource_);
}

std::string Instrument::ReadChunk(std::size_t most, bool& done) {
  std::string buffer(most, '\0');
  ViUInt32 count = 0;
  const ViStatus status = Check(
      vi_,
      viRead(vi_, reinterpret_cast<ViPBuf>(buffer.data()), static_cast<ViUInt32>(most), &count),
      "reading from " + resource_, resource_);
  buffer.resize(count);
  done = status != VI_SUCCESS_MAX_CNT;
  return buffer;
}

std::string Instrument::ReadExactly(std::size_t count) {
  // A serial port ends a read at the termination character by its END rule
  // as well; a counted read of binary data needs both out of the way.
  const TemporaryAttribute noTermchar(vi_, VI_ATTR_TERMCHAR_EN, VI_FALSE,
                                      "reading from " + resource_);
  const TemporaryAttribute noEnd(vi_, VI_ATTR_ASRL_END_IN, VI_ASRL_END_NONE,
                                 "reading from " + resource_);
  Progress progress("reading", count);
  std::string data;
  bool end = false;
  while (data.size() < count && !end) {
    data += ReadChunk(std::min(count - data.size(), kChunkBytes), end);
    end = end && data.size() < count;
    progress.Update(data.size());
  }
  return data;
}

std::string Instrument::ReadResponse() {
  // Two bytes first: a block begins "#N", anything else ends at termchar.
  std::string data = ReadExactly(2);
  if (data.size() < 2 || static_cast<unsigned char>(data[1]) == termchar_) return data;
  if (data[0] == '#' && data[1] > '0' && data[1] <= '9') {
    const std::string digits = ReadExactly(static_cast<std::size_t>(data[1] - '0'));
    data += digits;
    data += ReadExactly(std::stoul(digits));
  }
  if (static_cast<unsigned char>(data.back()) != termchar_) data += ReadUntil(termchar_);
  return data;
}

std::string Instrument::ReadCount(std::size_t count) {
  return ReadExactly(count);
}

std::string Instrument::ReadUntil(unsigned char until) {
  const TemporaryAttribute stopAt(vi_, VI_ATTR_TERMCHAR, until, "reading from " + resource_);
  std::string data;
  for (bool done = false; !done;) data += ReadChunk(kChunkBytes, done);
  return data;
}

ViUInt16 Instrument::ReadStatusByte() {
  // The status byte comes from "*STB?", which the session sends only with the
  // IEEE 488.2 strings protocol.
  Set(VI_ATTR_IO_PROT, VI_PROT_4882_STRS, "choosing the IEEE 488.2 strings protocol");
  ViUInt16 status = 0;
  Check(vi_, viReadSTB(vi_, &status), "reading the status byte", resource_);
  Set(VI_ATTR_IO_PROT, VI_PROT_NORMAL, "choosing the normal protocol");
  return status;
}

std::string Instrument::Query(const std::string& command) {
  Write(command + static_cast<char>(termchar_));
  return TrimLineEnd(ReadResponse());
}

std::string TrimLineEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::string Printable(const std::string& bytes) {
  std::string text;
  for (unsigned char c : bytes) {
    if (c == '\n') {
      text += "\\n";
    } else if (c == '\r') {
      text += "\\r";
    } else if (c == '\t') {
      text += "\\t";
    } else if (c == '\\') {
      text += "\\\\";
    } else if (c < 0x20 || c >= 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      text += escape;
    } else {
      text += static_cast<char>(c);
    }
  }
  return text;
}

std::string HexDump(const std::string& bytes) {
  std::string text;
  for (unsigned char c : bytes) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02x", c);
    if (!text.empty()) text += ' ';
    text += hex;
  }
  return text;
}

std::optional<std::string> ParseHex(const std::string& text) {
  std::string digits;
  for (char c : text) {
    if (c == ' ' || c == ':' || c == ',') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    digits += c;
  }
  if (digits.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

std::string Unescape(const std::string& text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      bytes += text[i];
      continue;
    }
    const char next = text[++i];
    if (next == 'n') {
      bytes += '\n';
    } else if (next == 'r') {
      bytes += '\r';
    } else if (next == 't') {
      bytes += '\t';
    } else if (next == 'x' && i + 2 < text.size() + 0 &&
               std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      bytes += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      bytes += next;
    }
  }
  return bytes;
}

}  // namespace tool
