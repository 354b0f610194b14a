#include "config/config_records.h"

#include <algorithm>

#include "frame/plugin_state.h"
#include "frame/vcore.h"

const char* const resourceSection = "ASRL-RSRC-ALIAS";
const char* const aliasSection = "ALIASES";

namespace {

// The index of the port's record, after checking that the record still
// belongs to the port.
ViStatus FindPortRecord(ViUInt16 port, ViUInt16* index) {
  if (port < 1 || port > kMaxPort) return VI_ERROR_INV_PARAMETER;
  const ViUInt16 configIndex = LoadSlotField(sharedPorts->slots[port].configIndex);
  if (configIndex == kNoConfigIndex) return VI_ERROR_RSRC_NFOUND;
  char name[256];
  ReadRsrcIndexedStr("Name", configIndex, "", name);
  if (vcoreStrEqual(name, CanonicalRsrcName(port).c_str()) == 0) return VI_ERROR_RSRC_NFOUND;
  *index = configIndex;
  return VI_SUCCESS;
}

}  // namespace

ViUInt16 RecordsToRead() {
  ViUInt16 count = 0;
  ReadRsrcU16("NumOfResources", 0, &count);
  ViUInt32 present = count;
  if (vcoreCfgGetIndexEnd(configFilePath, resourceSection, &present) < VI_SUCCESS) return count;
  return static_cast<ViUInt16>(std::min<ViUInt32>(count, present));
}

void ReadRsrcU16(const char* key, ViUInt16 defaultValue, ViUInt16* value) {
  vcoreCfgGetU16(configFilePath, resourceSection, key, defaultValue, value);
}

void ReadRsrcIndexedStr(const char* key, ViUInt16 index, const char* defaultValue,
                        char value[256]) {
  vcoreCfgGetIndexedStr(configFilePath, resourceSection, key, index, defaultValue, value);
}

void ReadRsrcIndexedU16(const char* key, ViUInt16 index, ViUInt16 defaultValue, ViUInt16* value) {
  vcoreCfgGetIndexedU16(configFilePath, resourceSection, key, index, defaultValue, value);
}

std::string CanonicalRsrcName(ViUInt16 port) {
  return "ASRL" + std::to_string(port) + "::INSTR";
}

ViStatus GetConfiguredSystemName(ViUInt16 port, char name[256]) {
  ViUInt16 index;
  const ViStatus status = FindPortRecord(port, &index);
  if (status != VI_SUCCESS) return status;
  ReadRsrcIndexedStr("SystemName", index, "", name);
  return VI_SUCCESS;
}

ViStatus GetConfiguredLineSettings(ViUInt16 port, ViUInt32* baud, ViUInt16* dataBits,
                                   ViUInt16* stopBits, ViUInt16* parity, ViUInt16* flowControl) {
  ViUInt16 index;
  const ViStatus status = FindPortRecord(port, &index);
  if (status != VI_SUCCESS) return status;
  vcoreCfgGetIndexedU32(configFilePath, resourceSection, "BaudRate", index, 9600, baud);
  ReadRsrcIndexedU16("DataBits", index, 8, dataBits);
  ReadRsrcIndexedU16("Parity", index, 0, parity);
  ReadRsrcIndexedU16("StopBits", index, 10, stopBits);
  ReadRsrcIndexedU16("FlowCtrl", index, 0, flowControl);
  return VI_SUCCESS;
}
