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

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace core {

class IniFile {
 public:
  explicit IniFile(std::string_view text);

  // The decoded value of a key, or nothing when no section or key matches.
  std::optional<std::string> Find(std::string_view section, std::string_view key) const;

 private:
  struct Entry {
    std::string key;
    std::string value;  // as stored in the file, trimmed
  };
  // Keys are looked up by their upper-case form: a file holds hundreds of
  // records, each read key by key.
  struct Section {
    std::string name;
    std::vector<Entry> entries;
    std::unordered_map<std::string, std::size_t> firstEntry;  // key -> its first entry
    // key -> piece number -> the value of that piece's first entry
    std::unordered_map<std::string, std::map<unsigned, std::size_t>> pieces;
  };

  void ParseLine(std::string_view line);
  static void Index(Section& section, std::size_t entry);
  static std::optional<std::string> FindInSection(const Section& section, std::string_view key);

  std::vector<Section> sections_;
};

}  // namespace core

#endif  // TESSEL_CORE_INI_READER_H
