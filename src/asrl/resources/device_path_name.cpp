#include "resources/device_path_name.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_records.h"
#include "config/record_writer.h"
#include "config/resource_name.h"
#include "frame/plugin_state.h"
#include "frame/scoped_semaphore.h"
#include "frame/vcore.h"
#include "platform/port_platform.h"
#include "resources/resource_manager_ops.h"

namespace {

// A record's system name and its alias record, 'PATH','ASRL256::INSTR',
// are read back into 256 bytes.
constexpr std::size_t kMaxPathLength = 255 - std::char_traits<char>::length("'','ASRL256::INSTR'");

// As long as a search waits: a parse that cannot get the semaphore in time
// (its holder in another process is stopped) answers rather than hang.
constexpr ViUInt32 kPathWaitMs = 2000;

// Text a record's system name and its alias record can hold: the alias
// record quotes it in single quotes.
bool CanBeSystemName(std::string_view path) {
  if (path.size() > kMaxPathLength) return false;
  for (const char c : path) {
    const auto code = static_cast<unsigned char>(c);
    if (code < 0x20 || code == 0x7F || c == '\'') return false;
  }
  return true;
}

// The path of "ASRL<path>::<class>"; nothing unless the class is INSTR and
// the path can be a system name.
std::optional<std::string> PathOf(std::string_view name) {
  name.remove_prefix(4);
  const std::size_t classStart = name.rfind("::");
  if (classStart == std::string_view::npos) return std::nullopt;
  const std::string classWord(name.substr(classStart + 2));
  const std::string_view path = name.substr(0, classStart);
  if (vcoreStrEqual(classWord.c_str(), "INSTR") != 1 || !CanBeSystemName(path)) {
    return std::nullopt;
  }
  return std::string(path);
}

// The status of a path that names no device a port may open, with the
// system's reason.  A path that a mapping of its own sends to a simulated
// device or a network port names none of the machine's devices either.
ViStatus Refused(w32::DWORD error) {
  if (error == w32::ERROR_PRIVILEGE_NOT_HELD) return MapWin32Error(error);
  return WithSystemReason(VI_ERROR_RSRC_NFOUND, error);
}

ViUInt16 SlotState(ViUInt16 port) {
  return LoadSlotField(sharedPorts->slots[port].slotState);
}

// The device file port p's open reaches: its record's system name, or COMp
// (also when the record's name is not the port's, as an open does).
std::optional<std::string> DeviceOfPort(ViUInt16 port) {
  char systemName[256] = "";
  if (SlotState(port) != kSlotNoRecord) GetConfiguredSystemName(port, systemName);
  std::string device;
  if (portPlatform->DeviceFileOf(port, systemName, w32::DEVICE_FILE_NO_REASON, device) !=
      w32::ERROR_SUCCESS) {
    return std::nullopt;
  }
  return device;
}

// The first port, by number, whose open reaches the device.
std::optional<ViUInt16> PortOfDevice(const std::string& device) {
  for (ViUInt16 port = 1; port <= kMaxPort; ++port) {
    if (DeviceOfPort(port) == device) return port;
  }
  return std::nullopt;
}

// The first number with no record whose COMn reaches no device either:
// without a record ASRLn opens COMn, and a mapping of COMn is the user's,
// also while its adapter is unplugged.  0 when there is none.
ViUInt16 FreeNumber() {
  for (ViUInt16 port = 1; port <= kMaxPort; ++port) {
    std::string unused;
    if (SlotState(port) == kSlotNoRecord &&
        portPlatform->DeviceFileOf(port, "", w32::DEVICE_FILE_NO_REASON, unused) ==
            w32::ERROR_FILE_NOT_FOUND) {
      return port;
    }
  }
  return 0;
}

// The path's own record, written as the search writes the record of a port
// it finds: enabled, not fixed, with the system's default line settings.
ViStatus AddPathRecord(const std::string& path, ViUInt16* port) {
  ViUInt16 count = 0;
  ReadRsrcU16("NumOfResources", 0, &count);
  const ViUInt16 free = FreeNumber();
  // A count at its limit has no index left for one more record.
  if (free == 0 || count == 0xFFFF) {
    vcoreNoteReason(VI_ERROR_RSRC_NFOUND, ("no port number is free for " + path).c_str());
    return VI_ERROR_RSRC_NFOUND;
  }
  ViUInt32 baud = 9600;
  ViUInt16 dataBits = 8, stopBits = VI_ASRL_STOP_ONE, parity = VI_ASRL_PAR_NONE,
           flow = VI_ASRL_FLOW_NONE;
  portPlatform->GetDefaultLineSettings(path.c_str(), &baud, &dataBits, &stopBits, &parity, &flow);
  if (!WriteResourceRecord(CanonicalRsrcName(free).c_str(), path.c_str(), 1, 0, baud, dataBits,
                           stopBits, parity, flow, count)) {
    const std::string reason =
        "the record of " + path + " could not be written to " + configFilePath;
    vcoreNoteReason(VI_ERROR_RSRC_NFOUND, reason.c_str());
    return VI_ERROR_RSRC_NFOUND;
  }
  RefreshSlots();
  *port = free;
  return VI_SUCCESS;
}

// The port of the device, found or made under plugInSemaphore, which keeps
// the records and the shared table still meanwhile in every process.
ViStatus PortOfPath(const std::string& path, const std::string& device, ViUInt16* port) {
  ScopedSemaphore plugIn(plugInSemaphore, true, kPathWaitMs);
  if (!plugIn.Held()) return VI_ERROR_TMO;
  // The call's look at the records may predate the last holder's record.
  vcoreCfgChanged();
  RefreshSlots();
  if (const auto found = PortOfDevice(device)) {
    *port = *found;
    return VI_SUCCESS;
  }
  // Nothing is written for a device the open would refuse.
  std::string judged;
  if (const w32::DWORD error =
          portPlatform->DeviceFileOf(0, path.c_str(), w32::DEVICE_FILE_JUDGED, judged)) {
    return Refused(error);
  }
  std::vector<ViUInt16> present;
  portPlatform->SyncResources(present);
  if (const auto found = PortOfDevice(device)) {
    *port = *found;
    return VI_SUCCESS;
  }
  return AddPathRecord(path, port);
}

}  // namespace

bool IsDevicePathName(const char* name) {
  return vcoreStrPrefixEqual(name, "ASRL/", 5) == 1;
}

ViStatus ParseDevicePathName(const char* name, ViUInt16* intfType, ViUInt16* intfNum,
                             char* rsrcClass, char* expandedName, char* alias) {
  const std::optional<std::string> path = PathOf(name);
  if (!path) return VI_ERROR_INV_RSRC_NAME;
  if (configFilePath[0] == '\0') vcoreCfgGetFilePath(configFilePath);
  std::string device;
  if (const w32::DWORD error = portPlatform->DeviceFileOf(0, path->c_str(), 0, device)) {
    return Refused(error);
  }
  ViUInt16 port = 0;
  if (const ViStatus status = PortOfPath(*path, device, &port); status < VI_SUCCESS) return status;
  return ParseSerialName(CanonicalRsrcName(port).c_str(), intfType, intfNum, rsrcClass,
                         expandedName, alias);
}

namespace rsrc {

ViStatus viParseRsrcEx(CoreSessionRecord* /*rm*/, const char* name, ViUInt16* intfType,
                       ViUInt16* intfNum, char* rsrcClass, char* expandedName, char* alias) {
  if (IsDevicePathName(name)) {
    return ParseDevicePathName(name, intfType, intfNum, rsrcClass, expandedName, alias);
  }
  return ParseSerialNameRescanned(name, intfType, intfNum, rsrcClass, expandedName, alias);
}

}  // namespace rsrc
