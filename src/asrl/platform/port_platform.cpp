#include "platform/port_platform.h"

#include <cstdio>
#include <cstring>

#include "config/config_records.h"
#include "frame/vcore.h"

namespace {

ViStatus StatusOf(w32::DWORD error) {
  switch (error & 0xFFFF) {
    case w32::ERROR_SUCCESS:
      return VI_SUCCESS;
    case w32::ERROR_FILE_NOT_FOUND:
    case w32::ERROR_OPEN_FAILED:
      return VI_ERROR_RSRC_NFOUND;
    case w32::ERROR_ACCESS_DENIED:
      return VI_ERROR_CONN_LOST;
    case w32::ERROR_NOT_ENOUGH_MEMORY:
    case w32::ERROR_OUTOFMEMORY:
      return VI_ERROR_ALLOC;
    case w32::ERROR_SHARING_VIOLATION:
    case w32::ERROR_BUSY:
    case w32::ERROR_PIPE_BUSY:
    case w32::ERROR_IRQ_BUSY:
      return VI_ERROR_RSRC_BUSY;
    case w32::ERROR_COUNTER_TIMEOUT:
    case w32::ERROR_TIMEOUT:
      return VI_ERROR_TMO;
    case w32::ERROR_DLL_NOT_FOUND:
      return VI_ERROR_LIBRARY_NFOUND;
    case w32::ERROR_PRIVILEGE_NOT_HELD:
      return VI_ERROR_NPERMISSION;
    // A request the system ended on the program's own order (a purge of
    // its direction by a flush of another session, a cancel) was aborted;
    // nothing unexpected happened to the system.
    case w32::ERROR_OPERATION_ABORTED:
      return VI_ERROR_ABORT;
    default:
      return VI_ERROR_SYSTEM_ERROR;
  }
}

}  // namespace

ViStatus MapWin32Error(w32::DWORD error) {
  return WithSystemReason(StatusOf(error), error);
}

ViStatus WithSystemReason(ViStatus status, w32::DWORD error) {
  // VISA errors are negative, so successes and warnings pass straight through. Once the last error
  // has changed, its text would describe some other failure.
  if (status >= VI_SUCCESS || error == w32::ERROR_SUCCESS || error != w32::GetLastError()) {
    return status;
  }
  const std::string reason = LastSystemReason();
  if (!reason.empty()) vcoreNoteReason(status, reason.c_str());
  return status;
}

std::string LastSystemReason() {
  // The first call only measures; the second may use size() + 1 bytes because the string already
  // owns room for the terminator.
  std::string reason(w32::GetLastSystemReason(nullptr, 0), '\0');
  w32::GetLastSystemReason(reason.data(), static_cast<w32::DWORD>(reason.size() + 1));
  return reason;
}

ViStatus PortPlatform::ValidateDataBits(ViUInt16 dataBits) {
  return dataBits >= 5 && dataBits <= 8 ? VI_SUCCESS : VI_ERROR_NSUP_ATTR_STATE;
}

// The device layer rounds and stores queue sizes itself.
ViStatus PortPlatform::ValidateInputQueueSize(ViUInt32) {
  return VI_SUCCESS;
}
ViStatus PortPlatform::ValidateOutputQueueSize(ViUInt32) {
  return VI_SUCCESS;
}

// This status ends the COM loop in ProbePorts at its first step, leaving only the LPT names to
// probe.
ViStatus PortPlatform::FormatPortName(ViUInt16, char*) {
  return VI_ERROR_NSUP_OPER;
}

ViStatus PortPlatform::GetDefaultLineSettings(const char*, ViUInt32* baud, ViUInt16* dataBits,
                                              ViUInt16* stopBits, ViUInt16* parity,
                                              ViUInt16* flowControl) {
  *baud = 9600;
  *dataBits = 8;
  *stopBits = VI_ASRL_STOP_ONE;
  *parity = VI_ASRL_PAR_NONE;
  *flowControl = VI_ASRL_FLOW_NONE;
  return VI_SUCCESS;
}

ViStatus PortPlatform::ParsePortName(const char*, ViUInt16*) {
  return VI_ERROR_NSUP_OPER;
}

w32::DWORD PortPlatform::DeviceFileOf(ViUInt16 portNumber, const char* configuredName,
                                      w32::DWORD flags, std::string& path) {
  char name[512];
  BuildDevicePath(portNumber, configuredName, name);
  // A resolved path is shorter than the system's longest path.
  char found[4096];
  const w32::DWORD length = w32::GetDeviceFilePath(name, flags, found, sizeof found);
  if (length == 0 || length >= sizeof found) return w32::GetLastError();
  path.assign(found, length);
  return w32::ERROR_SUCCESS;
}

StdPortPlatform::StdPortPlatform() {
  constructStatus = VI_SUCCESS;
  ReadRsrcU16("WriteTimeoutGranularity", 500, &writeTimeoutGranularity);
}

ViStatus StdPortPlatform::FormatPortName(ViUInt16 portNumber, char* dst) {
  // The longest result, "COM65535", takes nine bytes with its terminator, which dst must hold.
  std::sprintf(dst, "COM%hu", portNumber);
  return VI_SUCCESS;
}

ViStatus StdPortPlatform::OpenDevice(ViUInt16 portNumber, const char* configuredName,
                                     w32::HANDLE* handle, char* devicePath) {
  char path[512];
  BuildDevicePath(portNumber, configuredName, path);
  const w32::HANDLE opened =
      w32::CreateFileA(path, w32::GENERIC_READ | w32::GENERIC_WRITE, 0, nullptr, w32::OPEN_EXISTING,
                       w32::FILE_FLAG_OVERLAPPED, nullptr);
  if (opened == w32::INVALID_HANDLE_VALUE) {
    // A port that someone else holds is busy, never absent.
    const w32::DWORD error = w32::GetLastError();
    // StatusOf would make these a lost connection and a missing resource, yet the port searches
    // count only an opened or busy device as present. ERROR_SHARING_VIOLATION needs no case, since
    // StatusOf already calls it busy.
    if (error == w32::ERROR_ACCESS_DENIED || error == w32::ERROR_OPEN_FAILED) {
      return WithSystemReason(VI_ERROR_RSRC_BUSY, error);
    }
    return MapWin32Error(error);
  }
  *handle = opened;
  if (devicePath != nullptr) std::strcpy(devicePath, path);
  return VI_SUCCESS;
}

ViStatus StdPortPlatform::CloseDevice(w32::HANDLE handle) {
  return w32::CloseHandle(handle) ? VI_SUCCESS : VI_ERROR_CLOSING_FAILED;
}

ViStatus StdPortPlatform::ValidateBaud(ViUInt32 baud) {
  return baud >= 50 ? VI_SUCCESS : VI_ERROR_NSUP_ATTR_STATE;
}

ViStatus StdPortPlatform::ValidateParity(ViUInt16 parity) {
  return parity <= VI_ASRL_PAR_SPACE ? VI_SUCCESS : VI_ERROR_NSUP_ATTR_STATE;
}

ViStatus StdPortPlatform::ValidateStopBits(ViUInt16 stopBits) {
  // The VISA codes are 10, 15 and 20, so a range check would let 11 through.
  const bool known =
      stopBits == VI_ASRL_STOP_ONE || stopBits == VI_ASRL_STOP_ONE5 || stopBits == VI_ASRL_STOP_TWO;
  return known ? VI_SUCCESS : VI_ERROR_NSUP_ATTR_STATE;
}

ViStatus StdPortPlatform::BuildDevicePath(ViUInt16 portNumber, const char* configuredName,
                                          char* dst) {
  if (configuredName == nullptr || configuredName[0] == '\0') {
    std::snprintf(dst, 512, "\\\\.\\COM%hu", portNumber);
  } else if (configuredName[0] == '\\') {
    std::snprintf(dst, 512, "%s", configuredName);
  } else {
    std::snprintf(dst, 512, "\\\\.\\%s", configuredName);
  }
  return VI_SUCCESS;
}

ViStatus StdPortPlatform::ParsePortName(const char* name, ViUInt16* portNumber) {
  ViUInt16 number;
  // AddUnderOwnNumbers skips just this port on VI_ERROR_RSRC_NFOUND, but gives up its whole pass
  // on VI_ERROR_NSUP_OPER.
  if (std::sscanf(name, "COM%hu", &number) != 1) return VI_ERROR_RSRC_NFOUND;
  *portNumber = number;
  return VI_SUCCESS;
}
