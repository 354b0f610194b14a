// Reader of the registry overlay files (posix/registry_files.h).
//
// The format is line based, modelled on exported registry files:
//
//   # A comment; so is a line starting with ';'.  Blank lines are ignored.
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Tessel\Ports]
//   "COM1"="sim:loopback"
//   "COM1:"="9600,n,8,1"
//   "Retries"=dword:0000000a
//   @="the key's default value"
//   [HKLM\SOFTWARE\Tessel\Empty]
//
// - A section line "[PATH]" names a key and creates it with its parents, so
//   a section without values is a key without values.  PATH starts with a
//   root key, HKEY_LOCAL_MACHINE (HKLM) or HKEY_CURRENT_USER (HKCU), and
//   separates key names with '\'.  Values that follow belong to that key.
// - A value line is NAME=DATA.  NAME is a quoted string, or @ for the key's
//   default value.  DATA is one of
//     "text"              REG_SZ
//     dword:HHHHHHHH      REG_DWORD, 1 to 8 hexadecimal digits
//     hex:HH,HH,...       REG_BINARY, bytes in hexadecimal (may be empty)
//     expand:"text"       REG_EXPAND_SZ (stored as written, not expanded)
//     multi:"a","b",...   REG_MULTI_SZ (may be empty; no empty strings)
//   Inside quotes \\ stands for \ and \" for "; no other escapes exist, so
//   the Windows path C:\x is written "C:\\x".  Spaces and tabs around a line
//   and around '=' are ignored.
// - Names compare ignoring letter case; the spelling first met is kept.  A
//   value defined twice keeps its first place and its last data.
//
// A line that is none of these (or holds a NUL byte, or a key path deeper
// than 512 keys) is skipped and returned with its number and the reason.
#include "posix/registry_overlay.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace w32::posix {

namespace {

std::string_view Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// A quoted string at the front of text, taken off it.
std::optional<std::string> TakeQuoted(std::string_view& text) {
  if (!TakeNamePrefix(text, "\"")) return std::nullopt;
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') {
      text.remove_prefix(i + 1);
      return result;
    }
    if (text[i] == '\\') {
      if (++i == text.size() || (text[i] != '\\' && text[i] != '"')) return std::nullopt;
    }
    result += text[i];
  }
  return std::nullopt;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::uint32_t> Hex(std::string_view digits, std::size_t maxDigits) {
  if (digits.empty() || digits.size() > maxDigits) return std::nullopt;
  std::uint32_t number = 0;
  for (char c : digits) {
    if (HexDigit(c) < 0) return std::nullopt;
    number = number * 16 + static_cast<std::uint32_t>(HexDigit(c));
  }
  return number;
}

std::optional<std::vector<BYTE>> DwordData(std::string_view text) {
  const auto number = Hex(text, 8);
  if (!number) return std::nullopt;
  return NumberData(*number);
}

std::optional<std::vector<BYTE>> BinaryData(std::string_view text) {
  std::vector<BYTE> data;
  if (Trimmed(text).empty()) return data;
  while (true) {
    const std::size_t comma = std::min(text.find(','), text.size());
    const auto byte = Hex(Trimmed(text.substr(0, comma)), 2);
    if (!byte) return std::nullopt;
    data.push_back(BYTE(*byte));
    if (comma == text.size()) return data;
    text.remove_prefix(comma + 1);
  }
}

std::optional<std::vector<BYTE>> StringOnly(std::string_view text) {
  auto string = TakeQuoted(text);
  if (!string || !Trimmed(text).empty()) return std::nullopt;
  return StringData(*string);
}

std::optional<std::vector<BYTE>> MultiStringData(std::string_view text) {
  std::vector<BYTE> data;
  text = Trimmed(text);
  while (!text.empty()) {
    auto string = TakeQuoted(text);
    if (!string || string->empty()) return std::nullopt;
    data.insert(data.end(), string->begin(), string->end());
    data.push_back(0);
    text = Trimmed(text);
    if (!text.empty() && !TakeNamePrefix(text, ",")) return std::nullopt;
    text = Trimmed(text);
  }
  data.push_back(0);
  return data;
}

struct DataForm {
  std::string_view prefix;
  DWORD type;
  std::optional<std::vector<BYTE>> (*parse)(std::string_view text);
};

// Plain strings last: their prefix is empty.
constexpr std::array<DataForm, 5> kDataForms{{{"dword:", REG_DWORD, DwordData},
                                              {"hex:", REG_BINARY, BinaryData},
                                              {"expand:", REG_EXPAND_SZ, StringOnly},
                                              {"multi:", REG_MULTI_SZ, MultiStringData},
                                              {"", REG_SZ, StringOnly}}};

std::optional<RegValue> ParseData(std::string_view text) {
  for (const DataForm& form : kDataForms) {
    if (!TakeNamePrefix(text, form.prefix)) continue;
    auto data = form.parse(text);
    if (!data) return std::nullopt;
    return RegValue{{}, form.type, std::move(*data)};
  }
  return std::nullopt;
}

struct NameOrder {
  bool operator()(std::string_view a, std::string_view b) const { return NameLess(a, b); }
};

struct PathOrder {
  bool operator()(const KeyPath& a, const KeyPath& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), NameOrder());
  }
};

// Value name to its place in the key's values.
using ValueIndex = std::map<std::string, std::size_t, NameOrder>;

// Reads the lines in order.  Every key keeps an index of its value names,
// so that a key with many values loads in about linear time.
class OverlayReader {
 public:
  explicit OverlayReader(RegKey& hive) : hive_(hive) {}

  // Why the line was skipped; empty when it was taken.
  std::string_view Take(std::string_view line) {
    if (line.find('\0') != std::string_view::npos) return "NUL byte in the line";
    line = Trimmed(line);
    if (line.empty() || line.starts_with('#') || line.starts_with(';')) return {};
    if (line.starts_with('[')) return Section(line);
    if (line.starts_with('"') || line.starts_with('@')) return Value(line);
    return "not a section, a value or a comment";
  }

 private:
  std::string_view Section(std::string_view line) {
    key_ = nullptr;
    if (!line.ends_with(']')) return "section without a closing ']'";
    auto path = ParseKeyPath(line.substr(1, line.size() - 2));
    if (!path) return "section path without a known root key, or too deep";
    // Only sections add keys, so the key stays where it is until the next.
    key_ = &KeyAdding(hive_, *path);
    auto [names, added] = valueNames_.try_emplace(std::move(*path));
    if (added) {
      for (std::size_t i = 0; i < key_->values.size(); ++i)
        names->second.try_emplace(key_->values[i].name, i);
    }
    names_ = &names->second;
    return {};
  }

  // As RegKey::SetValue: a value defined again keeps its place and its first
  // spelling, and takes the new data.
  void SetValue(RegValue value) {
    auto [place, added] = names_->try_emplace(value.name, key_->values.size());
    if (added) {
      key_->values.push_back(std::move(value));
      return;
    }
    RegValue& existing = key_->values[place->second];
    existing.type = value.type;
    existing.data = std::move(value.data);
  }

  std::string_view Value(std::string_view line) {
    if (key_ == nullptr) return "value outside a section";
    std::optional<std::string> name =
        TakeNamePrefix(line, "@") ? std::optional<std::string>("") : TakeQuoted(line);
    if (!name) return "badly quoted value name";
    line = Trimmed(line);
    if (!TakeNamePrefix(line, "=")) return "no '=' after the value name";
    std::optional<RegValue> value = ParseData(Trimmed(line));
    if (!value) return "unreadable value data";
    value->name = std::move(*name);
    SetValue(std::move(*value));
    return {};
  }

  RegKey& hive_;
  RegKey* key_ = nullptr;  // the current section's key; null outside a section
  std::map<KeyPath, ValueIndex, PathOrder> valueNames_;  // by key
  ValueIndex* names_ = nullptr;                          // of key_
};

}  // namespace

OverlayLine ClassifyOverlayLine(std::string_view line) {
  line = Trimmed(line);
  if (line.starts_with('[') && line.ends_with(']')) {
    if (auto path = ParseKeyPath(line.substr(1, line.size() - 2))) {
      return {OverlayLine::Kind::Section, std::move(*path), {}};
    }
  } else if (TakeNamePrefix(line, "@")) {
    return {OverlayLine::Kind::Value, {}, ""};
  } else if (auto name = TakeQuoted(line)) {
    return {OverlayLine::Kind::Value, {}, std::move(*name)};
  }
  return {};
}

std::string QuoteOverlayString(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '\\' || c == '"') quoted += '\\';
    quoted += c;
  }
  return quoted + '"';
}

std::vector<OverlayProblem> ReadOverlay(std::string_view text, RegKey& hive) {
  std::vector<OverlayProblem> problems;
  OverlayReader reader(hive);
  for (std::size_t number = 1; !text.empty(); ++number) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view reason = reader.Take(text.substr(0, end));
    if (!reason.empty()) problems.push_back({number, reason});
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return problems;
}

}  // namespace w32::posix
