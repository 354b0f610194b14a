#include "config/ini_writer.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>

#include "config/ini_document.h"
#include "frame/vcore.h"

namespace {

constexpr std::size_t kPieceLength = 80;

// The document of the batch in progress and the file it came from.  The name
// outlives the document.
struct WriterCache {
  std::unique_ptr<IniDocument> document;
  bool refused = false;  // the file exists but could not be loaded: the batch is dropped
  std::string fileName;
};

WriterCache cache;

std::function<void()> beforeSaveHook;

// Missing also behind a link that names a file not made yet, which the save
// then makes.
bool FileIsMissing(const char* path) {
  std::error_code error;
  return std::filesystem::status(path, error).type() == std::filesystem::file_type::not_found;
}

// true when the cached document, if any, went to its file.
bool ReleaseCached() {
  bool saved = cache.document == nullptr;
  if (cache.document != nullptr && !cache.refused) {
    if (beforeSaveHook) beforeSaveHook();
    saved = IniSave(*cache.document, cache.fileName.c_str()) == kIniOk;
    vcoreCfgChanged();
  }
  cache.document.reset();
  cache.refused = false;
  return saved;
}

// The cached document of `file`, loaded by the first set of a batch; null
// while the batch is dropped.
IniDocument* CachedDocument(const char* file) {
  if (cache.document != nullptr && vcoreStrEqual(file, cache.fileName.c_str()) != 1) {
    ReleaseCached();
  }
  if (cache.document == nullptr) {
    cache.document = std::make_unique<IniDocument>();
    cache.refused = IniLoad(*cache.document, file) != kIniOk && !FileIsMissing(file);
    cache.fileName = file;
  }
  return cache.refused ? nullptr : cache.document.get();
}

std::string Escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string Quote(std::string_view text) {
  // Appended in order; a literal + std::string inserts at the front, which
  // g++ 12 at -O3 misreads as an overlapping copy (-Wrestrict).
  std::string quoted = "\"";
  quoted.append(text).append("\"");
  return quoted;
}

std::string IndexedKey(const char* key, ViUInt16 index) {
  return key + std::to_string(index);
}

// Removes every trace of an earlier value of `key`: the plain key and the
// pieces of a longer value, which would otherwise be read back with the new
// ones.
void RemoveValue(IniDocument& document, const char* section, const char* key) {
  IniRemoveKey(document, section, key);
  for (int number = 1; IniRemoveKey(document, section, IniPieceKey(key, number)) > 0; ++number) {
  }
}

void SetUnsigned(const char* file, const char* section, const char* key, ViUInt32 value) {
  IniDocument* document = CachedDocument(file);
  if (document != nullptr) IniSet(*document, section, key, std::to_string(value));
}

}  // namespace

std::vector<std::string> IniEncodeString(std::string_view text) {
  const std::string escaped = Escape(text);
  if (escaped.size() <= kPieceLength) return {Quote(escaped)};
  std::vector<std::string> pieces;
  for (std::size_t start = 0; start < escaped.size(); start += kPieceLength) {
    pieces.push_back(Quote(std::string_view(escaped).substr(start, kPieceLength)));
  }
  return pieces;
}

std::string IniPieceKey(std::string_view key, int number) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%04d", number);
  return std::string(key) + " Line" + digits;
}

void iniSetString(const char* file, const char* section, const char* key, const char* value) {
  IniDocument* document = CachedDocument(file);
  if (document == nullptr) return;
  RemoveValue(*document, section, key);
  const std::vector<std::string> pieces = IniEncodeString(value);
  if (pieces.size() == 1) {
    IniSet(*document, section, key, pieces.front());
    return;
  }
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    IniSet(*document, section, IniPieceKey(key, static_cast<int>(i + 1)), pieces[i]);
  }
}

void iniSetU16(const char* file, const char* section, const char* key, ViUInt16 value) {
  SetUnsigned(file, section, key, value);
}

void iniSetU32(const char* file, const char* section, const char* key, ViUInt32 value) {
  SetUnsigned(file, section, key, value);
}

void iniSetIndexedString(const char* file, const char* section, const char* key, ViUInt16 index,
                         const char* value) {
  iniSetString(file, section, IndexedKey(key, index).c_str(), value);
}

void iniSetIndexedU16(const char* file, const char* section, const char* key, ViUInt16 index,
                      ViUInt16 value) {
  iniSetU16(file, section, IndexedKey(key, index).c_str(), value);
}

void iniSetIndexedU32(const char* file, const char* section, const char* key, ViUInt16 index,
                      ViUInt32 value) {
  iniSetU32(file, section, IndexedKey(key, index).c_str(), value);
}

void IniSetBeforeSaveHook(std::function<void()> hook) {
  beforeSaveHook = std::move(hook);
}

// The document goes back to the file it was loaded from, the only one the
// batch may change.
bool iniCommit(const char* /*file*/) {
  return ReleaseCached();
}
