#include "ini_reader.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <map>

#include "services.h"

namespace core {

namespace {

constexpr std::string_view kBlanks = " \t\r\n\v\f";
constexpr std::string_view kLineEnds{"\n\r\0", 3};
constexpr std::string_view kPieceInfix = " Line";

bool IsBlank(char c) {
  return kBlanks.find(c) != std::string_view::npos;
}

// Names are trimmed at every look-up, so this looks at the ends only.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameLetters(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return Upper(x) == Upper(y); });
}

struct Piece {
  std::string_view key;  // the key the piece belongs to
  unsigned number;
};

// An entry key of the form "<key> Line<digits>" as a piece of <key>.
std::optional<Piece> PieceOf(std::string_view entryKey) {
  const size_t digits = entryKey.find_last_not_of("0123456789") + 1;
  if (digits == entryKey.size() || digits < kPieceInfix.size() + 1) return std::nullopt;
  const size_t infix = digits - kPieceInfix.size();
  if (!SameLetters(entryKey.substr(infix, kPieceInfix.size()), kPieceInfix)) return std::nullopt;
  unsigned number = 0;
  const char* end = entryKey.data() + entryKey.size();
  const auto [stop, error] = std::from_chars(entryKey.data() + digits, end, number);
  if (error != std::errc() || stop != end) return std::nullopt;
  return Piece{entryKey.substr(0, infix), number};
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

// One past the decimal index that ends a key (Name3: 4); 0 for a key
// without one, or with more digits than a record index has.
unsigned IndexEndOf(std::string_view key) {
  size_t digits = key.size();
  while (digits > 0 && key[digits - 1] >= '0' && key[digits - 1] <= '9') --digits;
  if (digits == key.size() || key.size() - digits > 5) return 0;
  unsigned index = 0;
  std::from_chars(key.data() + digits, key.data() + key.size(), index);
  return index + 1;
}

std::uint32_t NextVersion() {
  static std::atomic<std::uint32_t> last{0};
  std::uint32_t version = ++last;
  while (version == 0) version = ++last;
  return version;
}

}  // namespace

std::size_t IniFile::NameHash::operator()(std::string_view name) const {
  // 64-bit FNV-1a, also where size_t has 32 bits.
  std::uint64_t hash = 14695981039346656037u;
  for (char c : name) hash = (hash ^ static_cast<unsigned char>(Upper(c))) * 1099511628211u;
  return static_cast<std::size_t>(hash);
}

bool IniFile::NameEqual::operator()(std::string_view a, std::string_view b) const {
  return SameLetters(a, b);
}

IniFile::IniFile(std::string_view text) : text_(text), version_(NextVersion()) {
  std::string_view rest = text_;
  while (!rest.empty()) {
    const size_t end = std::min(rest.find_first_of(kLineEnds), rest.size());
    ParseLine(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  EndSection();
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
    EndSection();
    section_ = name;
    return;
  }
  const size_t equals = line.find('=');
  if (equals == line.npos || !section_) return;
  const std::string_view key = Trim(line.substr(0, equals));
  const std::string_view value = Trim(line.substr(equals + 1));
  if (key.empty() || value.empty()) return;
  entries_.push_back({key, value});
}

// Resolves the keys of the section just read into what look-ups find.  In a
// section the first occurrence of a key wins and a plain key wins over
// pieces; across sections of one name the first section that has the key
// (or its first piece) wins.
void IniFile::EndSection() {
  if (!section_) return;
  NameMap<std::string_view> plain;
  NameMap<std::map<unsigned, std::string_view>> pieces;
  for (const Entry& entry : entries_) {
    plain.try_emplace(entry.key, entry.value);
    if (const auto piece = PieceOf(entry.key))
      pieces[piece->key].try_emplace(piece->number, entry.value);
  }
  NameMap<Pieces>& values = values_[*section_];
  for (const auto& [key, value] : plain) values.try_emplace(key, Pieces{value});
  for (const auto& [key, numbered] : pieces) {
    if (plain.contains(key) || values.contains(key)) continue;
    Pieces ordered;
    for (auto it = numbered.find(1); it != numbered.end() && it->first == ordered.size() + 1; ++it)
      ordered.push_back(it->second);
    if (!ordered.empty()) values.try_emplace(key, std::move(ordered));
  }
  unsigned& end = indexEnds_[*section_];
  for (const auto& [key, pieces] : values) end = std::max(end, IndexEndOf(key));
  entries_.clear();
  section_.reset();
}

unsigned IniFile::IndexEnd(std::string_view section) const {
  const auto found = indexEnds_.find(Trim(section));
  return found == indexEnds_.end() ? 0 : found->second;
}

std::optional<std::string> IniFile::Find(std::string_view section, std::string_view key) const {
  const auto found = values_.find(Trim(section));
  if (found == values_.end()) return std::nullopt;
  const auto value = found->second.find(Trim(key));
  if (value == found->second.end()) return std::nullopt;
  return Decode(value->second);
}

}  // namespace core
