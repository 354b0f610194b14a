#include "config/resource_name.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "config/config_records.h"
#include "frame/lock_ranks.h"
#include "frame/plugin_state.h"
#include "frame/scoped_semaphore.h"
#include "frame/vcore.h"
#include "ordered_mutex.h"

namespace {

// A code-1 byte is the end mark of a name in the canonical scan, so no name
// may contain one.
constexpr char kSentinel = '\x01';

struct ScannedNumber {
  std::size_t length;  // characters read
  ViUInt16 value;      // 0 when the number does not fit 16 bits or is negative
};

// Reads a number as an unsigned 16-bit decimal conversion does: leading
// blanks, an optional sign, then at least one digit.  A number that no
// unsigned 16-bit value holds reads as 0, which is no port.
std::optional<ScannedNumber> ScanNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  const bool negative = i < text.size() && text[i] == '-';
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const std::size_t digits = i;
  unsigned long magnitude = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    magnitude = std::min(magnitude * 10 + static_cast<unsigned long>(text[i] - '0'), 0x10000UL);
  }
  if (i == digits) return std::nullopt;
  const bool fits = magnitude <= 0xFFFF && (!negative || magnitude == 0);
  return ScannedNumber{i, fits ? static_cast<ViUInt16>(magnitude) : ViUInt16{0}};
}

// One to `maxLength` ASCII letters at the start of the text; empty if none.
std::string_view ScanLetters(std::string_view text, std::size_t maxLength) {
  std::size_t n = 0;
  while (n < text.size() && n < maxLength &&
         ((text[n] >= 'A' && text[n] <= 'Z') || (text[n] >= 'a' && text[n] <= 'z'))) {
    ++n;
  }
  return text.substr(0, n);
}

bool WordEquals(std::string_view word, const char* expected) {
  return vcoreStrEqual(std::string(word).c_str(), expected) != 0;
}

bool InPortRange(ViUInt16 port) {
  return port >= 1 && port <= kMaxPort;
}

// What one configuration scan finds, built aside: the shared table only ever
// receives a whole scan, so no open reads a half-refilled slot and opens the
// device a port would have without its record.
struct ScannedSlots {
  ScannedSlots() {
    std::fill(std::begin(slotState), std::end(slotState), kSlotNoRecord);
    std::fill(std::begin(configIndex), std::end(configIndex), kNoConfigIndex);
  }
  ViUInt16 slotState[kMaxPort + 1];
  ViUInt16 configIndex[kMaxPort + 1];
};

// The slot states a parse refuses disabled ports by: a scan's own, or
// (none given) the shared table's.
ViUInt16 SlotStateOf(ViUInt16 port, const ScannedSlots* scanned) {
  return scanned ? scanned->slotState[port] : LoadSlotField(sharedPorts->slots[port].slotState);
}

// How long a scan waits to publish.  Publishing is for the next reader's
// sake only: an open rescans under the semaphore anyway, and a parse answers
// from its own scan, so a busy or stopped holder costs no answer.
constexpr ViUInt32 kPublishWaitMs = 20;

// A system port name COMn: "COM" and a number; the rest is not looked at.
std::optional<ViUInt16> SystemPortNumber(const char* name) {
  if (std::strlen(name) < 3 || vcoreStrPrefixEqual(name, "COM", 3) != 1) return std::nullopt;
  const auto number = ScanNumber(std::string_view(name).substr(3));
  if (!number) return std::nullopt;
  return number->value;
}

// Port `port`'s class, expanded name and (empty) alias, where asked for.
void WriteNames(ViUInt16 port, char* rsrcClass, char* expandedName, char* alias) {
  if (rsrcClass != nullptr) std::strcpy(rsrcClass, "INSTR");
  if (expandedName != nullptr) std::strcpy(expandedName, CanonicalRsrcName(port).c_str());
  if (alias != nullptr) *alias = '\0';
}

// The canonical form: an interface word of up to five letters, a number,
// "::" and a class word of up to six letters that ends the text.
ViStatus ParseCanonical(std::string_view text, ViUInt16* intfType, ViUInt16* intfNum,
                        char* rsrcClass, char* expandedName, char* alias,
                        const ScannedSlots* scanned) {
  const std::string_view interfaceWord = ScanLetters(text, 5);
  if (interfaceWord.empty()) return VI_ERROR_INV_RSRC_NAME;
  text.remove_prefix(interfaceWord.size());
  const auto number = ScanNumber(text);
  if (!number) return VI_ERROR_INV_RSRC_NAME;
  *intfNum = number->value;
  text.remove_prefix(number->length);
  if (!text.starts_with("::")) return VI_ERROR_INV_RSRC_NAME;
  text.remove_prefix(2);
  const std::string_view classWord = ScanLetters(text, 6);
  if (classWord.empty() || classWord.size() != text.size()) return VI_ERROR_INV_RSRC_NAME;
  if (!WordEquals(interfaceWord, "ASRL") || !WordEquals(classWord, "INSTR")) {
    return VI_ERROR_INV_RSRC_NAME;
  }
  const ViUInt16 port = number->value;
  if (!InPortRange(port)) return VI_ERROR_RSRC_NFOUND;
  *intfType = VI_INTF_ASRL;
  if (SlotStateOf(port, scanned) == kSlotDisabled) return VI_ERROR_INTF_NUM_NCONFIG;
  WriteNames(port, rsrcClass, expandedName, alias);
  return VI_SUCCESS;
}

ViStatus ParseName(const char* name, ViUInt16* intfType, ViUInt16* intfNum, char* rsrcClass,
                   char* expandedName, char* alias, const ScannedSlots* scanned);

ViUInt16 IsPortInRecords(ViUInt16 port, const ScannedSlots* scanned) {
  const ViUInt16 count = RecordsToRead();
  for (unsigned i = 0; i < count; ++i) {
    char name[256];
    ReadRsrcIndexedStr("Name", static_cast<ViUInt16>(i), "", name);
    // A record named COMn is skipped: parsing it would ask this very question
    // again, without end, whenever no record has the system name COMn; and
    // when one has, that record's own name gives the same answer.
    if (name[0] == '\0' || SystemPortNumber(name)) continue;
    ViUInt16 type = 0;
    ViUInt16 number = 0;
    if (ParseName(name, &type, &number, nullptr, nullptr, nullptr, scanned) == VI_SUCCESS &&
        number == port) {
      return 1;
    }
  }
  return 0;
}

// A COMn name: the resource of the record with that system name, else port
// n unless a record of another system name claims it.  Port n is answered
// with its class and expanded name too, as a canonical name is: a caller
// (PyVISA) that finds them empty takes the port for a resource of no known
// class and gives it none of the serial operations.
ViStatus ParseSystemPortName(const char* name, ViUInt16 port, ViUInt16* intfType, ViUInt16* intfNum,
                             char* rsrcClass, char* expandedName, char* alias,
                             const ScannedSlots* scanned) {
  char resourceName[256];
  if (FindNameBySystemName(name, resourceName) == VI_SUCCESS) {
    return ParseCanonical(resourceName, intfType, intfNum, rsrcClass, expandedName, alias, scanned);
  }
  if (!InPortRange(port) || IsPortInRecords(port, scanned) == 1) return VI_ERROR_RSRC_NFOUND;
  *intfNum = port;
  *intfType = VI_INTF_ASRL;
  WriteNames(port, rsrcClass, expandedName, alias);
  return VI_SUCCESS;
}

ViStatus ParseName(const char* name, ViUInt16* intfType, ViUInt16* intfNum, char* rsrcClass,
                   char* expandedName, char* alias, const ScannedSlots* scanned) {
  if (const auto port = SystemPortNumber(name)) {
    return ParseSystemPortName(name, *port, intfType, intfNum, rsrcClass, expandedName, alias,
                               scanned);
  }
  if (std::toupper(static_cast<unsigned char>(name[0])) != 'A') return VI_ERROR_RSRC_NFOUND;
  if (std::strchr(name, kSentinel) != nullptr) return VI_ERROR_INV_RSRC_NAME;
  return ParseCanonical(name, intfType, intfNum, rsrcClass, expandedName, alias, scanned);
}

// The records' ports, in file order: a later enabled record of a port
// replaces an earlier one, a disabled one keeps its place (the parse refuses
// its port from then on).
ScannedSlots ReadRecords() {
  ScannedSlots scanned;
  const ViUInt16 count = RecordsToRead();
  for (unsigned i = 0; i < count; ++i) {
    const auto index = static_cast<ViUInt16>(i);
    char name[256];
    ReadRsrcIndexedStr("Name", index, "", name);
    if (name[0] == '\0') continue;
    ViUInt16 enabled = 1;
    ReadRsrcIndexedU16("Enabled", index, 1, &enabled);
    if (enabled != kSlotDisabled && enabled != kSlotEnabled) continue;
    ViUInt16 type = 0;
    ViUInt16 port = 0;
    if (ParseName(name, &type, &port, nullptr, nullptr, nullptr, &scanned) != VI_SUCCESS ||
        type != VI_INTF_ASRL) {
      continue;
    }
    scanned.slotState[port] = enabled;
    scanned.configIndex[port] = index;
  }
  return scanned;
}

// One version of the file always gives the same scan, so the last scan is
// kept with the version it read: an open walks the records only when the
// file is another.
struct KeptScan {
  OrderedMutex<lock_rank::kConfigScan> scanLock;  // guards version and slots
  ViUInt32 version = 0;                           // 0: none kept
  ScannedSlots slots;
};

KeptScan keptScan;

ViUInt32 FileVersion() {
  ViUInt32 version = 0;
  return vcoreCfgGetVersion(configFilePath, &version) >= VI_SUCCESS ? version : 0;
}

// A version that changed while the records were read (outside a public
// call, every look-up checks the file) keeps nothing.
ScannedSlots ScanRecords() {
  const ViUInt32 version = FileVersion();
  if (version != 0) {
    std::lock_guard guard(keptScan.scanLock);
    if (keptScan.version == version) return keptScan.slots;
  }
  ScannedSlots scanned = ReadRecords();
  if (version != 0 && FileVersion() == version) {
    std::lock_guard guard(keptScan.scanLock);
    keptScan.version = version;
    keptScan.slots = scanned;
  }
  return scanned;
}

void Store(const ScannedSlots& scanned) {
  for (ViUInt16 port = 1; port <= kMaxPort; ++port) {
    StoreSlotField(sharedPorts->slots[port].slotState, scanned.slotState[port]);
    StoreSlotField(sharedPorts->slots[port].configIndex, scanned.configIndex[port]);
  }
}

ScannedSlots ScanAndPublish() {
  if (configFilePath[0] == '\0') vcoreCfgGetFilePath(configFilePath);
  ScannedSlots scanned = ScanRecords();
  ScopedSemaphore plugIn(plugInSemaphore, true, kPublishWaitMs);
  if (plugIn.Held()) Store(scanned);
  return scanned;
}

}  // namespace

ViStatus ParseSerialName(const char* name, ViUInt16* intfType, ViUInt16* intfNum, char* rsrcClass,
                         char* expandedName, char* alias) {
  return ParseName(name, intfType, intfNum, rsrcClass, expandedName, alias, nullptr);
}

void ScanConfiguration() {
  ScanAndPublish();
}

void RefreshSlots() {
  if (configFilePath[0] == '\0') vcoreCfgGetFilePath(configFilePath);
  Store(ScanRecords());
}

ViStatus FindNameBySystemName(const char* systemName, char resourceName[256]) {
  const ViUInt16 count = RecordsToRead();
  for (unsigned i = 0; i < count; ++i) {
    const auto index = static_cast<ViUInt16>(i);
    char recordSystemName[256];
    ReadRsrcIndexedStr("SystemName", index, "", recordSystemName);
    if (vcoreStrEqual(recordSystemName, systemName) != 1) continue;
    char name[256];
    ReadRsrcIndexedStr("Name", index, "", name);
    if (name[0] == '\0') return VI_ERROR_RSRC_NFOUND;
    std::strcpy(resourceName, name);
    return VI_SUCCESS;
  }
  return VI_ERROR_RSRC_NFOUND;
}

ViUInt16 IsPortInConfiguration(ViUInt16 port) {
  return IsPortInRecords(port, nullptr);
}

ViStatus ParseSerialNameRescanned(const char* name, ViUInt16* intfType, ViUInt16* intfNum,
                                  char* rsrcClass, char* expandedName, char* alias) {
  const ScannedSlots scanned = ScanAndPublish();
  return ParseName(name, intfType, intfNum, rsrcClass, expandedName, alias, &scanned);
}
