// The VISA configuration file's serial resource records and aliases, read
// and written with the serial plug-in's own INI engine.
#ifndef TESSEL_TOOLS_CONFIG_FILE_H
#define TESSEL_TOOLS_CONFIG_FILE_H

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config_lock.h"
#include "config/ini_document.h"

namespace tool {

struct ResourceRecord {
  std::string name;        // ASRLn::INSTR
  std::string systemName;  // COMn
  unsigned enabled = 1;
  unsigned isStatic = 1;
  std::uint32_t baud = 9600;
  unsigned dataBits = 8;
  unsigned parity = 0;
  unsigned stopBits = 10;
  unsigned flow = 0;
  // The adapter a record made by a search follows ("USB\VID_0403&PID_6001\A600XYZ"); "" for none.
  std::string hardwareId;
};

struct AliasRecord {
  std::string alias;
  std::string resource;
};

class ConfigFile {
 public:
  // TESSEL_CONF, else visa.ini in the user's configuration directory.
  static std::string DefaultPath();

  // An edit holds the file's lock from the load to the end of the object,
  // so that no other edit (another tool's, a search's new record) is made
  // meanwhile from the content it replaces; it waits for one in progress,
  // saying so on standard error.  Throws std::runtime_error when the file
  // cannot be read, or for an edit, not locked.
  enum class Access { kRead, kEdit };
  ConfigFile(std::string path, Access access);
  const std::string& path() const { return path_; }

  std::vector<ResourceRecord> Records() const;
  std::vector<AliasRecord> Aliases() const;
  void SetRecords(const std::vector<ResourceRecord>& records);
  // The record named `name` (ASRLn::INSTR), if there is one.
  std::optional<ResourceRecord> FindRecord(const std::string& name) const;
  // Puts `record` in the place of the record of the same name, or after the
  // others: a record is known by its place in the file, so no other moves.
  void PutRecord(const ResourceRecord& record);
  void SetAliases(const std::vector<AliasRecord>& aliases);
  // Replaces the file in one step; throws std::runtime_error on failure.
  void Save() const;

 private:
  void Lock();
  void Clear(const std::string& section, const std::vector<std::string>& indexedKeys,
             const std::string& countKey);

  std::string path_;
  std::unique_ptr<ConfigFileLock> lock_;
  IniDocument document_;
};

}  // namespace tool

#endif  // TESSEL_TOOLS_CONFIG_FILE_H
