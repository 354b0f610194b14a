#include "config_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <thread>

#include "config/ini_writer.h"

namespace tool {

namespace {

constexpr const char* kResourceSection = "ASRL-RSRC-ALIAS";
constexpr const char* kAliasSection = "ALIASES";
const std::vector<std::string> kRecordKeys = {"Name",     "Enabled",   "Static", "SystemName",
                                              "BaudRate", "DataBits",  "Parity", "StopBits",
                                              "FlowCtrl", "HardwareId"};

const IniEntry* FindEntry(const IniDocument& document, const std::string& section,
                          const std::string& key) {
  for (const IniSection& candidate : document.sections) {
    if (!IniNamesMatch(candidate.name, section)) continue;
    for (const IniEntry& entry : candidate.entries) {
      if (IniNamesMatch(entry.key, key)) return &entry;
    }
    return nullptr;
  }
  return nullptr;
}

// The stored text without its quotes, escapes decoded.
std::string Decode(const std::string& stored) {
  std::string text;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    if (stored[i] != '\\' || i + 1 == stored.size()) {
      text += stored[i];
      continue;
    }
    switch (const char next = stored[++i]) {
      case 't':
        text += '\t';
        break;
      case 'n':
        text += '\n';
        break;
      case 'r':
        text += '\r';
        break;
      case '"':
      case '\\':
        text += next;
        break;
      default:
        text += '\\', text += next;
        break;
    }
  }
  return text;
}

std::string Unquote(const std::string& value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

std::string Indexed(const std::string& key, std::size_t index) {
  return key + std::to_string(index);
}

}  // namespace

std::string ConfigFile::DefaultPath() {
  const char* conf = std::getenv("TESSEL_CONF");
  if (conf && *conf) return conf;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/tessel/visa.ini";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.config/tessel/visa.ini";
}

ConfigFile::ConfigFile(std::string path) : path_(std::move(path)) {
  if (std::filesystem::exists(path_) && IniLoad(document_, path_.c_str()) != kIniOk) {
    throw std::runtime_error("cannot read the configuration file " + path_);
  }
}

std::string ConfigFile::String(const std::string& section, const std::string& key) const {
  if (const IniEntry* entry = FindEntry(document_, section, key))
    return Decode(Unquote(entry->value));
  std::string joined;
  for (int number = 1;; ++number) {
    const IniEntry* piece = FindEntry(document_, section, IniPieceKey(key, number));
    if (!piece) break;
    joined += Unquote(piece->value);
  }
  return Decode(joined);
}

unsigned ConfigFile::Number(const std::string& section, const std::string& key,
                            unsigned fallback) const {
  const IniEntry* entry = FindEntry(document_, section, key);
  if (!entry) return fallback;
  try {
    return static_cast<unsigned>(std::stoul(Unquote(entry->value)));
  } catch (const std::exception&) {
    return fallback;
  }
}

std::vector<ResourceRecord> ConfigFile::Records() const {
  std::vector<ResourceRecord> records;
  const unsigned count = Number(kResourceSection, "NumOfResources", 0);
  for (unsigned i = 0; i < count; ++i) {
    ResourceRecord record;
    record.name = String(kResourceSection, Indexed("Name", i));
    record.systemName = String(kResourceSection, Indexed("SystemName", i));
    record.enabled = Number(kResourceSection, Indexed("Enabled", i), 1);
    record.isStatic = Number(kResourceSection, Indexed("Static", i), 1);
    record.baud = Number(kResourceSection, Indexed("BaudRate", i), 9600);
    record.dataBits = Number(kResourceSection, Indexed("DataBits", i), 8);
    record.parity = Number(kResourceSection, Indexed("Parity", i), 0);
    record.stopBits = Number(kResourceSection, Indexed("StopBits", i), 10);
    record.flow = Number(kResourceSection, Indexed("FlowCtrl", i), 0);
    record.hardwareId = String(kResourceSection, Indexed("HardwareId", i));
    records.push_back(record);
  }
  return records;
}

std::vector<AliasRecord> ConfigFile::Aliases() const {
  std::vector<AliasRecord> aliases;
  const unsigned count = Number(kAliasSection, "NumAliases", 0);
  const std::regex pair("^'([^']*)','([^']*)'$");
  for (unsigned i = 0; i < count; ++i) {
    const std::string text = String(kAliasSection, Indexed("Alias", i));
    std::smatch match;
    if (std::regex_match(text, match, pair)) aliases.push_back({match[1], match[2]});
  }
  return aliases;
}

// Removes the count and every indexed key (and its pieces) of a section,
// leaving its other keys.
void ConfigFile::Clear(const std::string& section, const std::vector<std::string>& indexedKeys,
                       const std::string& countKey) {
  std::string alternatives;
  for (const std::string& key : indexedKeys)
    alternatives += (alternatives.empty() ? "" : "|") + key;
  const std::regex indexed("^(" + alternatives + ")[0-9]+( Line[0-9]+)?$", std::regex::icase);
  for (IniSection& candidate : document_.sections) {
    if (!IniNamesMatch(candidate.name, section)) continue;
    std::erase_if(candidate.entries, [&](const IniEntry& entry) {
      return IniNamesMatch(entry.key, countKey) || std::regex_match(entry.key, indexed);
    });
    return;
  }
}

namespace {

void SetString(IniDocument& document, const char* section, const std::string& key,
               const std::string& value) {
  const std::vector<std::string> pieces = IniEncodeString(value);
  if (pieces.size() == 1) {
    IniSet(document, section, key, pieces[0]);
    return;
  }
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    IniSet(document, section, IniPieceKey(key, static_cast<int>(i + 1)), pieces[i]);
  }
}

}  // namespace

void ConfigFile::SetRecords(const std::vector<ResourceRecord>& records) {
  Clear(kResourceSection, kRecordKeys, "NumOfResources");
  const auto number = [this](const std::string& key, unsigned long value) {
    IniSet(document_, kResourceSection, key, std::to_string(value));
  };
  for (std::size_t i = 0; i < records.size(); ++i) {
    const ResourceRecord& record = records[i];
    SetString(document_, kResourceSection, Indexed("Name", i), record.name);
    number(Indexed("Enabled", i), record.enabled);
    number(Indexed("Static", i), record.isStatic);
    SetString(document_, kResourceSection, Indexed("SystemName", i), record.systemName);
    number(Indexed("BaudRate", i), record.baud);
    number(Indexed("Parity", i), record.parity);
    number(Indexed("StopBits", i), record.stopBits);
    number(Indexed("DataBits", i), record.dataBits);
    number(Indexed("FlowCtrl", i), record.flow);
    if (!record.hardwareId.empty()) {
      SetString(document_, kResourceSection, Indexed("HardwareId", i), record.hardwareId);
    }
  }
  number("NumOfResources", records.size());
}

std::optional<ResourceRecord> ConfigFile::FindRecord(const std::string& name) const {
  for (const ResourceRecord& record : Records()) {
    if (record.name == name) return record;
  }
  return std::nullopt;
}

void ConfigFile::PutRecord(const ResourceRecord& record) {
  std::vector<ResourceRecord> records = Records();
  const auto same = std::find_if(records.begin(), records.end(),
                                 [&](const ResourceRecord& r) { return r.name == record.name; });
  if (same == records.end()) {
    records.push_back(record);
  } else {
    *same = record;
  }
  SetRecords(records);
}

void ConfigFile::SetAliases(const std::vector<AliasRecord>& aliases) {
  Clear(kAliasSection, {"Alias"}, "NumAliases");
  for (std::size_t i = 0; i < aliases.size(); ++i) {
    SetString(document_, kAliasSection, Indexed("Alias", i),
              "'" + aliases[i].alias + "','" + aliases[i].resource + "'");
  }
  IniSet(document_, kAliasSection, "NumAliases", std::to_string(aliases.size()));
}

void ConfigFile::Save() const {
  const auto directory = std::filesystem::path(path_).parent_path();
  std::error_code ignored;
  if (!directory.empty()) std::filesystem::create_directories(directory, ignored);
  if (IniSave(document_, path_.c_str()) != kIniOk) {
    throw std::runtime_error("cannot write the configuration file " + path_);
  }
}

std::string SimulatorMark(int pid) {
  return "# tessel sim " + std::to_string(pid) + " runs the instrument on it\n";
}

std::map<int, PortMapping> OverlayPortMappings() {
  std::map<int, PortMapping> mappings;
  const char* overlay = std::getenv("TESSEL_REGISTRY");
  if (!overlay) return mappings;
  std::ifstream file(overlay);
  const std::regex mapping("^\\s*\"COM([0-9]+)\"\\s*=\\s*\"([^\"]*)\"", std::regex::icase);
  const std::regex mark("^# tessel sim ([0-9]+) ");
  std::smatch match;
  PortMapping* last = nullptr;  // the mapping of the line before
  for (std::string line; std::getline(file, line);) {
    if (std::regex_search(line, match, mapping)) {
      // As the library reads the file: a value given again takes the later data.
      last = &(mappings[std::stoi(match[1])] = PortMapping{match[2], 0});
      continue;
    }
    if (last && std::regex_search(line, match, mark)) last->simulator = std::stoi(match[1]);
    last = nullptr;
  }
  return mappings;
}

namespace {

constexpr auto kLockWait = std::chrono::seconds(5);

// The file at `path`, opened and locked for a change.  The lock counts only
// on the file that has the name now: a removal may have renamed another
// into its place since the open.
class LockedFile {
 public:
  LockedFile(const std::string& path, int flags) {
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    for (;;) {
      fd_ = open(path.c_str(), flags | O_CLOEXEC, 0644);
      if (fd_ < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
      if (flock(fd_, LOCK_EX | LOCK_NB) == 0 && IsNamed(path)) return;
      close(fd_);
      if (std::chrono::steady_clock::now() > deadline) {
        throw std::runtime_error("cannot lock " + path + ": another program holds it");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~LockedFile() { close(fd_); }
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;

  std::string Read() const {
    std::string text;
    char buffer[4096];
    for (off_t at = 0;;) {
      const ssize_t got = pread(fd_, buffer, sizeof buffer, at);
      if (got <= 0) return text;
      text.append(buffer, static_cast<std::size_t>(got));
      at += got;
    }
  }
  bool Write(const std::string& text) const {
    return write(fd_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  int fd() const { return fd_; }

 private:
  bool IsNamed(const std::string& path) const {
    struct stat opened {
    }, named{};
    return fstat(fd_, &opened) == 0 && stat(path.c_str(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
  }

  int fd_ = -1;
};

// `text` without its last occurrence of `part`, which starts a line.
std::optional<std::string> WithoutLast(const std::string& text, const std::string& part) {
  for (std::size_t at = text.rfind(part); at != std::string::npos;
       at = at == 0 ? std::string::npos : text.rfind(part, at - 1)) {
    if (at == 0 || text[at - 1] == '\n') return text.substr(0, at) + text.substr(at + part.size());
  }
  return std::nullopt;
}

}  // namespace

OverlayRecord::OverlayRecord(std::string path, std::string text)
    : path_(std::move(path)), text_(std::move(text)) {
  const LockedFile file(path_, O_RDWR | O_APPEND | O_CREAT);
  const std::string before = file.Read();
  const std::string lineEnd = before.empty() || before.ends_with('\n') ? "" : "\n";
  if (!file.Write(lineEnd + text_)) throw std::runtime_error("cannot write " + path_);
}

OverlayRecord::~OverlayRecord() {
  try {
    const LockedFile file(path_, O_RDWR);
    const std::string before = file.Read();
    // Where someone rewrote the file, the mapping may stand without its section line.
    const std::string mapping = text_.substr(text_.find('\n') + 1);
    auto after = WithoutLast(before, text_);
    if (!after) after = WithoutLast(before, mapping);
    if (!after) return;
    struct stat info {};
    fstat(file.fd(), &info);
    const std::string temporary = path_ + ".tessel-" + std::to_string(getpid());
    {
      std::ofstream out(temporary, std::ios::trunc);
      out << *after;
      if (!out.flush()) throw std::runtime_error("cannot write " + temporary);
    }
    chmod(temporary.c_str(), info.st_mode & 07777);
    if (rename(temporary.c_str(), path_.c_str()) != 0) std::remove(temporary.c_str());
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "tessel: the mapping stays in %s: %s\n", path_.c_str(), failure.what());
  }
}

}  // namespace tool
