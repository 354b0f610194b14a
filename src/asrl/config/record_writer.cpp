#include "config/record_writer.h"

#include <string>
#include <string_view>

#include "config/config_lock.h"
#include "config/config_records.h"
#include "config/ini_writer.h"
#include "frame/plugin_state.h"
#include "frame/vcore.h"

namespace {

// How long a record waits for another process's edit of the file.  A search
// waits no longer: its record is then not written, and the next search
// writes it.
constexpr w32::DWORD kEditWaitMs = 1000;

// The two quoted fields of an alias record, 'ALIAS','RESOURCE'; false unless
// both are there and neither is empty.
bool SplitAlias(std::string_view text, std::string_view& alias, std::string_view& resource) {
  if (!text.starts_with('\'')) return false;
  text.remove_prefix(1);
  const auto aliasEnd = text.find('\'');
  if (aliasEnd == 0 || aliasEnd == std::string_view::npos) return false;
  alias = text.substr(0, aliasEnd);
  text.remove_prefix(aliasEnd);
  if (!text.starts_with("','")) return false;
  text.remove_prefix(3);
  resource = text.substr(0, text.find('\''));
  return !resource.empty();
}

bool AliasCovers(std::string_view systemName, std::string_view name, ViUInt16 aliasCount) {
  for (unsigned j = 0; j < aliasCount; ++j) {
    char text[256];
    vcoreCfgGetIndexedStr(configFilePath, aliasSection, "Alias", static_cast<ViUInt16>(j), "",
                          text);
    std::string_view alias, resource;
    if (SplitAlias(text, alias, resource) && (alias == systemName || resource == name)) {
      return true;
    }
  }
  return false;
}

// The alias format quotes both names in single quotes, with no escape: a
// system name with a quote of its own would be read back as other names.
bool FitsAnAlias(std::string_view systemName) {
  return systemName.find('\'') == std::string_view::npos;
}

// The core's look-ups in this call may come from a look at the file taken
// before another process's edit ended; what is read under the lock is read
// from the file as that edit left it.
void ReadAfreshUnderTheLock() { vcoreCfgChanged(); }

// The search chose the index from the record count it read before it took
// the lock; a record that another edit added since then holds the index now.
bool IndexTaken(ViUInt16 index) {
  ViUInt16 count = 0;
  ReadRsrcU16("NumOfResources", 0, &count);
  return index < count;
}

}  // namespace

bool WriteResourceRecord(const char* name, const char* systemName, ViUInt16 enabled,
                         ViUInt16 isStatic, ViUInt32 baud, ViUInt16 dataBits, ViUInt16 stopBits,
                         ViUInt16 parity, ViUInt16 flowControl, ViUInt16 index,
                         const char* hardwareId) {
  const char* file = configFilePath;
  const ConfigFileLock lock(file, kEditWaitMs);
  if (!lock.Held()) return false;
  ReadAfreshUnderTheLock();
  if (IndexTaken(index)) return false;
  iniSetIndexedString(file, resourceSection, "Name", index, name);
  iniSetIndexedU16(file, resourceSection, "Enabled", index, enabled);
  iniSetIndexedU16(file, resourceSection, "Static", index, isStatic);
  iniSetIndexedString(file, resourceSection, "SystemName", index, systemName);
  iniSetIndexedU32(file, resourceSection, "BaudRate", index, baud);
  iniSetIndexedU16(file, resourceSection, "Parity", index, parity);
  iniSetIndexedU16(file, resourceSection, "StopBits", index, stopBits);
  iniSetIndexedU16(file, resourceSection, "DataBits", index, dataBits);
  iniSetIndexedU16(file, resourceSection, "FlowCtrl", index, flowControl);
  // An identity left at this index by an earlier record goes as well.
  char earlierId[256];
  ReadRsrcIndexedStr("HardwareId", index, "", earlierId);
  if (hardwareId[0] != '\0' || earlierId[0] != '\0') {
    iniSetIndexedString(file, resourceSection, "HardwareId", index, hardwareId);
  }
  iniSetU16(file, resourceSection, "NumOfResources", static_cast<ViUInt16>(index + 1));

  // The aliases are read through the core, from the file as it is before
  // this call's commit.
  ViUInt16 aliasCount = 0;
  vcoreCfgGetU16(file, aliasSection, "NumAliases", 0, &aliasCount);
  if (FitsAnAlias(systemName) && !AliasCovers(systemName, name, aliasCount)) {
    std::string alias = "'";
    alias.append(systemName).append("','").append(name).append("'");
    iniSetIndexedString(file, aliasSection, "Alias", aliasCount, alias.c_str());
    iniSetU16(file, aliasSection, "NumAliases", static_cast<ViUInt16>(aliasCount + 1));
  }
  return iniCommit(file);
}

namespace {

// The alias of a record's system name goes where the record goes: under
// its former name it would open whatever port has that name now.
void MoveSystemNameAlias(ViUInt16 index, const char* systemName) {
  char former[256], name[256];
  ReadRsrcIndexedStr("SystemName", index, "", former);
  ReadRsrcIndexedStr("Name", index, "", name);
  ViUInt16 aliasCount = 0;
  vcoreCfgGetU16(configFilePath, aliasSection, "NumAliases", 0, &aliasCount);
  for (unsigned j = 0; j < aliasCount; ++j) {
    const auto aliasIndex = static_cast<ViUInt16>(j);
    char text[256];
    vcoreCfgGetIndexedStr(configFilePath, aliasSection, "Alias", aliasIndex, "", text);
    std::string_view alias, resource;
    if (!SplitAlias(text, alias, resource) || alias != former || resource != name) continue;
    // A name the alias format cannot hold leaves the record without an alias.
    const std::string moved = FitsAnAlias(systemName)
                                  ? "'" + std::string(systemName) + "','" + std::string(name) + "'"
                                  : std::string();
    iniSetIndexedString(configFilePath, aliasSection, "Alias", aliasIndex, moved.c_str());
  }
}

}  // namespace

bool WriteRecordSystemName(ViUInt16 index, const char* systemName, const char* hardwareId) {
  const ConfigFileLock lock(configFilePath, kEditWaitMs);
  if (!lock.Held()) return false;
  ReadAfreshUnderTheLock();
  // Another edit since the search read the record may have put another
  // record at its index.
  char currentId[256];
  ReadRsrcIndexedStr("HardwareId", index, "", currentId);
  if (vcoreStrEqual(currentId, hardwareId) != 1) return false;
  // Read through the core before this batch changes anything.
  MoveSystemNameAlias(index, systemName);
  iniSetIndexedString(configFilePath, resourceSection, "SystemName", index, systemName);
  return iniCommit(configFilePath);
}
