#include "sim/scpi_instrument.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <vector>

#include "posix/registry_hive.h"

namespace w32sim {

namespace {

constexpr std::string_view Identity = "Tessel,SIM-DMM,0,1.0";
constexpr std::size_t DataDefaultBytes = 100;

std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t at; (at = text.find(separator)) != std::string_view::npos;) {
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
  parts.push_back(text);
  return parts;
}

// A header node written as SCPI documents it: the upper-case part is the short
// form, the whole node the long form.
bool NodeMatches(std::string_view node, std::string_view pattern) {
  const auto shortLength = static_cast<std::size_t>(
      std::find_if(pattern.begin(), pattern.end(),
                   [](char c) { return std::islower(static_cast<unsigned char>(c)); }) -
      pattern.begin());
  return w32::posix::NamesEqual(node, pattern) ||
         w32::posix::NamesEqual(node, pattern.substr(0, shortLength));
}

struct PatternNode {
  std::string_view name;
  bool optional;
};

// "MEASure:VOLTage[:DC]" -> MEASure, VOLTage, optional DC.
std::vector<PatternNode> ParsePattern(std::string_view pattern) {
  std::vector<PatternNode> nodes;
  for (std::string_view part : Split(pattern, ':')) {
    const bool optional = !nodes.empty() && nodes.back().name.ends_with('[');
    if (optional) nodes.back().name.remove_suffix(1);
    if (part.ends_with(']')) part.remove_suffix(1);
    nodes.push_back({part, optional});
  }
  return nodes;
}

bool NodesMatch(const std::vector<std::string_view>& input, std::size_t i,
                const std::vector<PatternNode>& pattern, std::size_t p) {
  if (p == pattern.size()) return i == input.size();
  if (i < input.size() && NodeMatches(input[i], pattern[p].name) &&
      NodesMatch(input, i + 1, pattern, p + 1))
    return true;
  return pattern[p].optional && NodesMatch(input, i, pattern, p + 1);
}

bool HeaderMatches(std::string_view header, std::string_view pattern) {
  if (header.starts_with(':')) header.remove_prefix(1);
  if (header.ends_with('?') != pattern.ends_with('?')) return false;
  if (pattern.ends_with('?')) {
    header.remove_suffix(1);
    pattern.remove_suffix(1);
  }
  return NodesMatch(Split(header, ':'), 0, ParsePattern(pattern), 0);
}

std::string Decimal(unsigned value) {
  return std::to_string(value) + "\n";
}

std::string Block(std::size_t length) {
  const std::string digits = std::to_string(length);
  // Appended in order; a literal + std::string inserts at the front, which
  // g++ 12 at -O3 misreads as an overlapping copy (-Wrestrict).
  std::string block = "#";
  block += std::to_string(digits.size());
  block += digits;
  for (std::size_t i = 0; i < length; ++i) block.push_back(static_cast<char>(i & 0xFF));
  return block + "\n";
}

}  // namespace

std::string ScpiInstrument::Receive(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    if (c != '\n') {
      if (pending_.size() < MessageMaxBytes) {
        pending_.push_back(c);
      } else {
        overflowed_ = true;
      }
      continue;
    }
    if (overflowed_) {
      PushError(-223, "Too much data");
    } else {
      Execute(pending_, out);
    }
    pending_.clear();
    overflowed_ = false;
  }
  return out;
}

std::uint8_t ScpiInstrument::StatusByte() const {
  std::uint8_t status = 0;
  if (triggered_) status |= StatusTriggered;
  if (!errors_.empty()) status |= StatusErrorQueue;
  if (events_ != 0) status |= StatusEventSummary;
  return status;
}

void ScpiInstrument::Execute(std::string_view message, std::string& out) {
  for (std::string_view command : Split(message, ';')) {
    command = Trim(command);
    if (!command.empty()) ExecuteCommand(command, out);
  }
}

void ScpiInstrument::ExecuteCommand(std::string_view command, std::string& out) {
  const std::size_t blank = command.find_first_of(" \t");
  const std::string_view header = command.substr(0, blank);
  const std::string_view parameter =
      blank == std::string_view::npos ? std::string_view{} : Trim(command.substr(blank));
  const auto is = [header](std::string_view pattern) { return HeaderMatches(header, pattern); };

  if (is("*IDN?")) {
    out += std::string(Identity) + "\n";
  } else if (is("*STB?")) {
    out += Decimal(StatusByte());
  } else if (is("*ESR?")) {
    out += Decimal(events_);
    events_ = 0;
  } else if (is("*OPC?")) {
    out += "1\n";
  } else if (is("*TRG")) {
    ++triggers_;
    triggered_ = true;
  } else if (is("*CLS")) {
    errors_.clear();
    events_ = 0;
    triggered_ = false;
  } else if (is("*RST")) {
    triggers_ = 0;
    readings_ = 0;
  } else if (is("MEASure:VOLTage[:DC]?") || is("READ?")) {
    out += Reading(1.0);
  } else if (is("MEASure:CURRent[:DC]?")) {
    out += Reading(1.0e-3);
  } else if (is("DATA?")) {
    std::size_t length = DataDefaultBytes;
    const auto [end, error] =
        std::from_chars(parameter.data(), parameter.data() + parameter.size(), length);
    if (!parameter.empty() && (error != std::errc{} || end != parameter.data() + parameter.size() ||
                               length > DataMaxBytes)) {
      PushError(-224, "Illegal parameter value");
      return;
    }
    out += Block(length);
  } else if (is("SYSTem:ERRor[:NEXT]?")) {
    out += NextError();
  } else {
    PushError(-113, "Undefined header");
  }
}

void ScpiInstrument::PushError(int code, const char* text) {
  events_ |= EventCommandError;
  if (errors_.size() + 1 < ErrorQueueMax) {
    errors_.push_back(std::to_string(code) + ",\"" + text + "\"");
  } else if (errors_.size() + 1 == ErrorQueueMax) {
    errors_.push_back("-350,\"Queue overflow\"");
  }
}

// A plausible reading that moves a little from one reading to the next, so a
// client sees fresh values without losing reproducibility.
std::string ScpiInstrument::Reading(double base) {
  const double value = base * (1.0 + 0.0001 * static_cast<double>(readings_++ % 10));
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%+.6E\n", value);
  return text.data();
}

std::string ScpiInstrument::NextError() {
  if (errors_.empty()) return "0,\"No error\"\n";
  std::string error = errors_.front() + "\n";
  errors_.pop_front();
  return error;
}

}  // namespace w32sim
