// Reading INI text: the configuration file as the serial plug-in's INI engine
// writes it, and as people write it by hand.
//
// Lines end at LF, CR or NUL (so LF, CR LF, CR and LF CR all work).  After
// leading blanks a line is a comment (';' or '#'), a section header ("[name]"),
// or a key line ("key = value", split at the first '=').  Anything else, a
// header without ']' or with an empty name, and a key line with an empty key
// or value are malformed and skipped; key lines outside any section are
// skipped too.  A malformed header also ends the current section, so the keys
// below it are not taken for keys of the section above.
//
// Values are decoded on lookup:
//  - "text": the quotes are removed and the escapes \t \n \r \" \\ decoded;
//    any other backslash stays as it is.  Unquoted values are taken literally.
//  - A value too long for one line is stored as pieces under "key Line0001",
//    "key Line0002", ...; each piece is quoted by itself and a piece boundary
//    may fall inside an escape, so the pieces' texts are joined before the
//    escapes are decoded.  Pieces are taken from number 1 up to the first
//    missing number.  The plain key wins over pieces (the writer removes the
//    plain key when it writes pieces, but not the pieces of an older, longer
//    value when it writes a short one).
//
// Section names and keys compare ignoring ASCII letter case and surrounding
// blanks.  When a key occurs twice, the first occurrence in the file wins, also
// across two sections of the same name (the writer updates the first one).
#ifndef TESSEL_CORE_INI_READER_H
#define TESSEL_CORE_INI_READER_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace core {

class IniFile {
 public:
  // Parses the text once; lookups then cost a hash look-up each.
  explicit IniFile(std::string_view text);
  // The index refers into the object's own copy of the text.
  IniFile(const IniFile&) = delete;
  IniFile& operator=(const IniFile&) = delete;

  // The decoded value of a key, or nothing when no section or key matches.
  std::optional<std::string> Find(std::string_view section, std::string_view key) const;

  // One past the highest decimal index that ends a key of the section
  // (Name3, SystemName12: 13); 0 when no key has one.
  unsigned IndexEnd(std::string_view section) const;

  // This parse among all made in the process: never 0, and no two alike.
  std::uint32_t Version() const { return version_; }

 private:
  struct NameHash {
    std::size_t operator()(std::string_view name) const;
  };
  struct NameEqual {
    bool operator()(std::string_view a, std::string_view b) const;
  };
  template <typename Value>
  using NameMap = std::unordered_map<std::string_view, Value, NameHash, NameEqual>;
  // A value as stored in the file, trimmed: one piece, or the pieces of a
  // long value in their order.
  using Pieces = std::vector<std::string_view>;
  struct Entry {
    std::string_view key;
    std::string_view value;
  };

  void ParseLine(std::string_view line);
  void EndSection();

  std::string text_;
  // The section being read: its name and entries in file order.
  std::optional<std::string_view> section_;
  std::vector<Entry> entries_;
  // What a look-up finds, by section and key (a duplicate already resolved).
  NameMap<NameMap<Pieces>> values_;
  // IndexEnd of each section, known once the section is read: a scan asks
  // it at every walk of the records.
  NameMap<unsigned> indexEnds_;
  std::uint32_t version_;
};

}  // namespace core

#endif  // TESSEL_CORE_INI_READER_H
