// The VISA configuration file's serial resource records and aliases, read
// and written with the serial plug-in's own INI engine, and the port
// mappings of the registry overlay.
#ifndef TESSEL_TOOLS_CONFIG_FILE_H
#define TESSEL_TOOLS_CONFIG_FILE_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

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

  explicit ConfigFile(std::string path);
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
  std::string String(const std::string& section, const std::string& key) const;
  unsigned Number(const std::string& section, const std::string& key, unsigned fallback) const;
  void Clear(const std::string& section, const std::vector<std::string>& indexedKeys,
             const std::string& countKey);

  std::string path_;
  IniDocument document_;
};

struct PortMapping {
  std::string device;
  // The process of the simulator that made the mapping and takes it out
  // when it ends (SimulatorMark); 0 for a mapping nobody said that of.
  int simulator = 0;
};

// Port number -> mapping of every "COMn" mapping in the registry overlay
// file TESSEL_REGISTRY names.
std::map<int, PortMapping> OverlayPortMappings();

// The line that follows a mapping made by the simulator of process `pid`,
// for as long as it runs: once the process is gone, so is its pty, and the
// number may have come again for another program's.
std::string SimulatorMark(int pid);

// Lines a program adds to a registry overlay file for as long as it runs
// ("[...Ports]" and one mapping after it), while others read the file and
// add to it: each change is made under a lock of the file, and the removal
// replaces the file in one rename, so a reader never sees half of it.
class OverlayRecord {
 public:
  // Appends `text` to the file at `path` (made when missing); throws
  // std::runtime_error when it cannot.
  OverlayRecord(std::string path, std::string text);
  // Takes the text out again, or its last line where the file was
  // rewritten; what is not there stays as it is.
  ~OverlayRecord();
  OverlayRecord(const OverlayRecord&) = delete;
  OverlayRecord& operator=(const OverlayRecord&) = delete;

 private:
  std::string path_;
  std::string text_;
};

}  // namespace tool

#endif  // TESSEL_TOOLS_CONFIG_FILE_H
