#include "config/ini_document.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <new>

#include "w32.h"
#include "w32_files.h"

namespace {

// The standard space class: space, tab, LF, vertical tab, form feed, CR.
constexpr std::string_view kBlanks = " \t\n\v\f\r";
// A line ends at LF, at CR or at a NUL byte.
constexpr std::string_view kLineEnds{"\n\r\0", 3};
// The file is read in pieces of this size.
constexpr std::size_t kReadBufferSize = 2084;
// Links followed from the file's name to the file itself, as many as the
// system follows in one path.
constexpr int kMaxLinks = 40;

std::string_view TrimLeft(std::string_view text) {
  const auto first = text.find_first_not_of(kBlanks);
  return first == std::string_view::npos ? std::string_view{} : text.substr(first);
}

std::string_view TrimRight(std::string_view text) {
  const auto last = text.find_last_not_of(kBlanks);
  return last == std::string_view::npos ? std::string_view{} : text.substr(0, last + 1);
}

std::string_view Trim(std::string_view text) {
  return TrimRight(TrimLeft(text));
}

// ASCII letters only, so that the process locale never makes two names equal
// or different.
char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

IniSection* FindSection(IniDocument& document, std::string_view name) {
  const auto found = std::ranges::find_if(
      document.sections, [name](const IniSection& s) { return IniNamesMatch(s.name, name); });
  return found == document.sections.end() ? nullptr : &*found;
}

// One line of the file; `inSection` tells whether the document's last section
// takes key lines.
void ParseLine(IniDocument& document, bool& inSection, std::string_view line) {
  line = TrimLeft(line);
  if (line.empty() || line.front() == ';') return;
  if (line.front() == '[') {
    const auto close = line.find(']');
    if (close == std::string_view::npos) return;
    const std::string_view name = Trim(line.substr(1, close - 1));
    if (name.empty()) return;
    document.sections.push_back(IniSection{std::string(name), {}});
    inSection = true;
    return;
  }
  const auto equals = line.find('=');
  if (equals == std::string_view::npos) return;
  const std::string_view key = TrimRight(line.substr(0, equals));
  const std::string_view value = Trim(line.substr(equals + 1));
  if (key.empty() || value.empty() || !inSection) return;
  document.sections.back().entries.push_back(IniEntry{std::string(key), std::string(value)});
}

// Appends `text` and a line end; an LF inside the text becomes CR LF too.
void AppendLine(std::string& out, std::string_view text) {
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  out += "\r\n";
}

// Creates ini$$N.TMP with the smallest N that no file has yet, beside the
// target, holding `text` and the target's owner, group and permissions.
int WriteTempFile(const std::filesystem::path& target, const std::string& text,
                  std::string& tempName) {
  const std::filesystem::path directory = target.parent_path();
  for (std::uint64_t n = 0;; ++n) {
    tempName = (directory / ("ini$$" + std::to_string(n) + ".TMP")).string();
    if (w32::WriteNewFileA(tempName.c_str(), text.data(), static_cast<w32::DWORD>(text.size()),
                           target.string().c_str())) {
      return kIniOk;
    }
    // A name left by a writer that died is passed by, not reused.
    const w32::DWORD error = w32::GetLastError();
    if (error == w32::ERROR_FILE_EXISTS) continue;
    return error == w32::ERROR_DISK_FULL ? kIniShortWrite : kIniCannotCreateTemp;
  }
}

}  // namespace

bool IniNamesMatch(std::string_view a, std::string_view b) {
  a = Trim(a);
  b = Trim(b);
  return std::ranges::equal(a, b, [](char x, char y) { return Upper(x) == Upper(y); });
}

std::string IniNameKey(std::string_view name) {
  std::string key(Trim(name));
  std::ranges::transform(key, key.begin(), Upper);
  return key;
}

void IniParse(IniDocument& document, std::string_view text) {
  bool inSection = false;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = std::min(text.find_first_of(kLineEnds, start), text.size());
    ParseLine(document, inSection, text.substr(start, end - start));
    start = end + 1;
  }
}

int IniLoad(IniDocument& document, const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return kIniCannotOpen;
  std::string text;
  char buffer[kReadBufferSize];
  std::size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, count);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return kIniReadError;
  IniParse(document, text);
  return kIniOk;
}

std::string IniFormat(const IniDocument& document) {
  std::string out;
  for (const IniSection& section : document.sections) {
    AppendLine(out, "[" + section.name + "]");
    for (const IniEntry& entry : section.entries) AppendLine(out, entry.key + " = " + entry.value);
    out += "\r\n";
  }
  return out;
}

std::size_t IniRemoveKey(IniDocument& document, std::string_view section, std::string_view key) {
  IniSection* found = FindSection(document, section);
  if (found == nullptr) return 0;
  return std::erase_if(found->entries,
                       [key](const IniEntry& e) { return IniNamesMatch(e.key, key); });
}

int IniAppend(IniDocument& document, std::string_view section, std::string_view key,
              std::string_view value) try {
  IniEntry entry{std::string(Trim(key)), std::string(Trim(value))};
  IniSection* found = FindSection(document, section);
  if (found == nullptr) {
    document.sections.push_back(IniSection{std::string(Trim(section)), {std::move(entry)}});
  } else {
    found->entries.push_back(std::move(entry));
  }
  return kIniOk;
} catch (const std::bad_alloc&) {
  return kIniNoMemory;
}

int IniSet(IniDocument& document, std::string_view section, std::string_view key,
           std::string_view value) {
  IniRemoveKey(document, section, key);
  return IniAppend(document, section, key, value);
}

std::optional<std::string> IniTargetPath(const char* path) {
  std::filesystem::path target = path;
  for (int links = 0; links <= kMaxLinks; ++links) {
    std::error_code error;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(target, error))) {
      return target.string();
    }
    const std::filesystem::path next = std::filesystem::read_symlink(target, error);
    if (error) return std::nullopt;
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  return std::nullopt;
}

int IniSave(const IniDocument& document, const char* path) {
  const std::optional<std::string> target = IniTargetPath(path);
  if (!target) return kIniReplaceFailed;
  // A user's first record is also the first of the directory it goes to
  // (~/.config/tessel); one that cannot be made fails the save below.
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(*target).parent_path(), ignored);
  std::string tempName;
  if (const int status = WriteTempFile(*target, IniFormat(document), tempName); status != kIniOk) {
    return status;
  }
  // The old file stays in place until the complete new one takes its name.
  if (!w32::MoveFileExA(tempName.c_str(), target->c_str(),
                        w32::MOVEFILE_REPLACE_EXISTING | w32::MOVEFILE_WRITE_THROUGH)) {
    std::remove(tempName.c_str());
    return kIniReplaceFailed;
  }
  return kIniOk;
}
