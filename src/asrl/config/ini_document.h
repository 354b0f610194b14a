// The INI document engine: the configuration file as an in-memory document
// that is loaded whole, changed key by key, and written back whole.
//
// Only sections and their entries survive a load: comments, blank and
// malformed lines and the file's layout are gone once the document is saved.
// Section names and keys match after trimming blanks and upper-casing; the
// first match wins when a name occurs twice.
#ifndef TESSEL_ASRL_CONFIG_INI_DOCUMENT_H
#define TESSEL_ASRL_CONFIG_INI_DOCUMENT_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Engine statuses.
constexpr int kIniOk = 0;
constexpr int kIniNoMemory = 3;
constexpr int kIniShortWrite = 5;      // the temporary file could not be written whole
constexpr int kIniCannotOpen = -5001;  // the file cannot be opened for reading
constexpr int kIniReadError = -5002;
constexpr int kIniCannotCreateTemp = -5004;
constexpr int kIniReplaceFailed = -5005;  // the new file could not take the old one's place

struct IniEntry {
  std::string key;    // trimmed
  std::string value;  // trimmed; exactly the file's text, quotes and escapes included
};

struct IniSection {
  std::string name;  // trimmed
  std::vector<IniEntry> entries;
};

struct IniDocument {
  std::vector<IniSection> sections;  // in file order; new sections at the end
};

// Whether two section names or keys are the same name.
bool IniNamesMatch(std::string_view a, std::string_view b);
// The form of a name that is equal for every name it matches, for looking
// many names up at once.
std::string IniNameKey(std::string_view name);

// Appends the sections and entries of `text` (the bytes of a file) to the
// document.
void IniParse(IniDocument& document, std::string_view text);

// Loads the file at `path` into the document: kIniCannotOpen or
// kIniReadError on failure, when the document may hold part of the file.
int IniLoad(IniDocument& document, const char* path);

// The document as the file holds it: CR LF line ends, an empty line after
// every section.
std::string IniFormat(const IniDocument& document);

// Removes every entry with `key` from the first section named `section`;
// returns how many there were.
std::size_t IniRemoveKey(IniDocument& document, std::string_view section, std::string_view key);

// Appends an entry of `key` and `value` (both trimmed) to the first section
// named `section`, created at the end of the document when there is none,
// without looking at the section's entries: for a key the section does not
// hold, so that a section is filled in time linear in its size.
int IniAppend(IniDocument& document, std::string_view section, std::string_view key,
              std::string_view value);

// Sets `key` to `value` (both trimmed) in the first section named `section`,
// created at the end of the document when there is none: every entry with
// the key is removed and the new one appended at the end of the section.
int IniSet(IniDocument& document, std::string_view section, std::string_view key,
           std::string_view value);

// The file a save of `path` replaces: where the chain of symbolic links that
// starts at `path` ends (path itself when it is no link), a name that may not
// exist yet.  Nothing when the links go round in a circle or cannot be read.
std::optional<std::string> IniTargetPath(const char* path);

// Writes the document to the target of `path` through a new temporary file
// ini$$N.TMP beside the target (the smallest N no file has), which has the
// target's owner, group and permissions and replaces the target in one
// atomic rename once it is complete and on disk; a link to the file stays a
// link.  On failure the file keeps its former content and no temporary file
// is left behind.
int IniSave(const IniDocument& document, const char* path);

#endif  // TESSEL_ASRL_CONFIG_INI_DOCUMENT_H
