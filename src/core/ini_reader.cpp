#include "ini_reader.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "services.h"

namespace core {

namespace {

constexpr std::string_view kBlanks = " \t\r\n\v\f";
constexpr std::string_view kLineEnds{"\n\r\0", 3};
constexpr std::string_view kPieceInfix = " Line";

std::string_view Trim(std::string_view text) {
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameLetters(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return Upper(x) == Upper(y); });
}

bool NameEqual(std::string_view a, std::string_view b) {
  return SameLetters(Trim(a), Trim(b));
}

std::string UpperName(std::string_view name) {
  std::string upper(Trim(name));
  std::ranges::transform(upper, upper.begin(), Upper);
  return upper;
}

// An entry key of the form "<key> Line<digits>" split into the key's
// upper-case form and the piece number.
std::optional<std::pair<std::string, unsigned>> PieceOf(std::string_view entryKey) {
  entryKey = Trim(entryKey);
  const std::string upper = UpperName(entryKey);
  const size_t infix = upper.rfind(" LINE");
  if (infix == std::string::npos) return std::nullopt;
  const std::string_view digits = std::string_view(upper).substr(infix + kPieceInfix.size());
  unsigned number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return std::pair{upper.substr(0, infix), number};
}

bool IsQuoted(std::string_view value) {
  return value.size() >= 2 && value.front() == '"' && value.back() == '"';
}

char Unescaped(char c) {
  switch (c) {
    case 't':
      return '\t';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case '"':
    case '\\':
      return c;
    default:
      return 0;
  }
}

std::string Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char decoded = text[i] == '\\' && i + 1 < text.size() ? Unescaped(text[i + 1]) : 0;
    if (decoded) {
      out += decoded;
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Joins the stored pieces of one value; quoted pieces are joined without their
// quotes and decoded as one text, since an escape may straddle two pieces.
std::string Decode(const std::vector<std::string_view>& pieces) {
  const bool quoted = std::ranges::all_of(pieces, IsQuoted);
  std::string joined;
  for (std::string_view piece : pieces) {
    joined += quoted ? piece.substr(1, piece.size() - 2) : piece;
  }
  return quoted ? Unescape(joined) : joined;
}

}  // namespace

IniFile::IniFile(std::string_view text) {
  while (!text.empty()) {
    const size_t end = std::min(text.find_first_of(kLineEnds), text.size());
    ParseLine(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
}

void IniFile::ParseLine(std::string_view line) {
  line = Trim(line);
  if (line.empty() || line.front() == ';' || line.front() == '#') return;
  if (line.front() == '[') {
    const size_t close = line.find(']');
    const std::string_view name = close == line.npos ? "" : Trim(line.substr(1, close - 1));
    // A header without a name or closing bracket is skipped like any other
    // malformed line, as the plug-in's writer reads it: the lines below stay
    // in the section above.
    if (name.empty()) return;
    sections_.push_back({std::string(name), {}, {}, {}});
    return;
  }
  const size_t equals = line.find('=');
  if (equals == line.npos || sections_.empty()) return;
  const std::string_view key = Trim(line.substr(0, equals));
  const std::string_view value = Trim(line.substr(equals + 1));
  if (key.empty() || value.empty()) return;
  Section& section = sections_.back();
  section.entries.push_back({std::string(key), std::string(value)});
  Index(section, section.entries.size() - 1);
}

void IniFile::Index(Section& section, std::size_t entry) {
  const std::string& key = section.entries[entry].key;
  section.firstEntry.try_emplace(UpperName(key), entry);
  if (auto piece = PieceOf(key)) section.pieces[piece->first].try_emplace(piece->second, entry);
}

std::optional<std::string> IniFile::Find(std::string_view section, std::string_view key) const {
  for (const Section& candidate : sections_) {
    if (!NameEqual(candidate.name, section)) continue;
    if (auto value = FindInSection(candidate, key)) return value;
  }
  return std::nullopt;
}

std::optional<std::string> IniFile::FindInSection(const Section& section, std::string_view key) {
  const std::string upper = UpperName(key);
  if (const auto plain = section.firstEntry.find(upper); plain != section.firstEntry.end()) {
    return Decode({section.entries[plain->second].value});
  }
  const auto pieces = section.pieces.find(upper);
  if (pieces == section.pieces.end()) return std::nullopt;
  std::vector<std::string_view> ordered;
  for (unsigned number = 1; pieces->second.contains(number); ++number) {
    ordered.push_back(section.entries[pieces->second.at(number)].value);
  }
  if (ordered.empty()) return std::nullopt;
  return Decode(ordered);
}

}  // namespace core
