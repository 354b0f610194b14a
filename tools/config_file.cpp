#include "config_file.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <unordered_map>

#include "config/ini_writer.h"

namespace tool {

namespace {

constexpr const char* kResourceSection = "ASRL-RSRC-ALIAS";
constexpr const char* kAliasSection = "ALIASES";
const std::vector<std::string> kRecordKeys = {"Name",     "Enabled",   "Static", "SystemName",
                                              "BaudRate", "DataBits",  "Parity", "StopBits",
                                              "FlowCtrl", "HardwareId"};

// How long an edit waits for another one to finish: far longer than any
// edit takes, short of waiting for ever on one that was stopped.
constexpr w32::DWORD kEditWaitMs = 30000;

// The entries of the first section of a name by key, the first entry of a
// key winning, so that reading a whole section takes one pass over it.
class SectionKeys {
 public:
  SectionKeys(const IniDocument& document, const std::string& section) {
    for (const IniSection& candidate : document.sections) {
      if (!IniNamesMatch(candidate.name, section)) continue;
      for (const IniEntry& entry : candidate.entries)
        entries_.try_emplace(IniNameKey(entry.key), &entry);
      return;
    }
  }

  const IniEntry* Find(const std::string& key) const {
    const auto found = entries_.find(IniNameKey(key));
    return found == entries_.end() ? nullptr : found->second;
  }

 private:
  std::unordered_map<std::string, const IniEntry*> entries_;
};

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

ConfigFile::ConfigFile(std::string path, Access access) : path_(std::move(path)) {
  if (access == Access::kEdit) Lock();
  if (std::filesystem::exists(path_) && IniLoad(document_, path_.c_str()) != kIniOk) {
    throw std::runtime_error("cannot read the configuration file " + path_);
  }
}

void ConfigFile::Lock() {
  // The lock lives beside the file, in a directory that a first edit makes.
  const auto directory = std::filesystem::path(path_).parent_path();
  std::error_code ignored;
  if (!directory.empty()) std::filesystem::create_directories(directory, ignored);
  lock_ = std::make_unique<ConfigFileLock>(path_.c_str(), 0);
  if (lock_->Busy()) {
    std::fprintf(stderr, "tessel: waiting for another process to finish changing %s\n",
                 path_.c_str());
    lock_ = std::make_unique<ConfigFileLock>(path_.c_str(), kEditWaitMs);
  }
  if (lock_->Busy()) {
    throw std::runtime_error("another process has been changing the configuration file " + path_ +
                             " for " + std::to_string(kEditWaitMs / 1000) + " s; try again");
  }
  if (!lock_->Held()) throw std::runtime_error("cannot write the configuration file " + path_);
}

namespace {

std::string String(const SectionKeys& keys, const std::string& key) {
  if (const IniEntry* entry = keys.Find(key)) return Decode(Unquote(entry->value));
  std::string joined;
  for (int number = 1;; ++number) {
    const IniEntry* piece = keys.Find(IniPieceKey(key, number));
    if (!piece) break;
    joined += Unquote(piece->value);
  }
  return Decode(joined);
}

unsigned Number(const SectionKeys& keys, const std::string& key, unsigned fallback) {
  const IniEntry* entry = keys.Find(key);
  if (!entry) return fallback;
  try {
    return static_cast<unsigned>(std::stoul(Unquote(entry->value)));
  } catch (const std::exception&) {
    return fallback;
  }
}

}  // namespace

std::vector<ResourceRecord> ConfigFile::Records() const {
  const SectionKeys keys(document_, kResourceSection);
  std::vector<ResourceRecord> records;
  const unsigned count = Number(keys, "NumOfResources", 0);
  for (unsigned i = 0; i < count; ++i) {
    ResourceRecord record;
    record.name = String(keys, Indexed("Name", i));
    record.systemName = String(keys, Indexed("SystemName", i));
    record.enabled = Number(keys, Indexed("Enabled", i), 1);
    record.isStatic = Number(keys, Indexed("Static", i), 1);
    record.baud = Number(keys, Indexed("BaudRate", i), 9600);
    record.dataBits = Number(keys, Indexed("DataBits", i), 8);
    record.parity = Number(keys, Indexed("Parity", i), 0);
    record.stopBits = Number(keys, Indexed("StopBits", i), 10);
    record.flow = Number(keys, Indexed("FlowCtrl", i), 0);
    record.hardwareId = String(keys, Indexed("HardwareId", i));
    records.push_back(record);
  }
  return records;
}

std::vector<AliasRecord> ConfigFile::Aliases() const {
  const SectionKeys keys(document_, kAliasSection);
  std::vector<AliasRecord> aliases;
  const unsigned count = Number(keys, "NumAliases", 0);
  const std::regex pair("^'([^']*)','([^']*)'$");
  for (unsigned i = 0; i < count; ++i) {
    const std::string text = String(keys, Indexed("Alias", i));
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

// The keys set after a Clear are keys the section no longer holds: they are
// appended without a search, so a whole section is written in one pass.
namespace {

void SetString(IniDocument& document, const char* section, const std::string& key,
               const std::string& value) {
  const std::vector<std::string> pieces = IniEncodeString(value);
  if (pieces.size() == 1) {
    IniAppend(document, section, key, pieces[0]);
    return;
  }
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    IniAppend(document, section, IniPieceKey(key, static_cast<int>(i + 1)), pieces[i]);
  }
}

}  // namespace

void ConfigFile::SetRecords(const std::vector<ResourceRecord>& records) {
  Clear(kResourceSection, kRecordKeys, "NumOfResources");
  const auto number = [this](const std::string& key, unsigned long value) {
    IniAppend(document_, kResourceSection, key, std::to_string(value));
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
  IniAppend(document_, kAliasSection, "NumAliases", std::to_string(aliases.size()));
}

void ConfigFile::Save() const {
  if (IniSave(document_, path_.c_str()) != kIniOk) {
    throw std::runtime_error("cannot write the configuration file " + path_);
  }
}

}  // namespace tool
