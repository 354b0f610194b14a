// What hardware a port is: the system's device setup over the Ports class
// (on Windows NT 4.0, the standard serial driver's parameters instead), and
// after it the serial-board driver's parameters.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "frame/vcore.h"
#include "platform/found_port.h"
#include "platform/port_platform.h"
#include "platform/registry_values.h"

namespace {

constexpr const char* kSerialParameters = "System\\CurrentControlSet\\Services\\Serial\\Parameters";
constexpr const char* kBoardParameters = "System\\CurrentControlSet\\Services\\Quellan\\Parameters";
// The driver services of the recognised boards.
constexpr const char* kBoardServices[] = {"dorvak03", "TRAVUSB"};

const w32::HKEY kNoKey = reinterpret_cast<w32::HKEY>(w32::INVALID_HANDLE_VALUE);

// Bits 4 to 7 of a board type hold 1 for an RS-485 port.
bool IsRs485BoardType(w32::DWORD boardType) {
  return (boardType & 0xF0) == 0x10;
}

// "485" as a number of its own: digits of another number (a network port's
// address, "127.0.0.1:34851") name no RS-485 line.
bool Mentions485(const char* description) {
  const auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  for (const char* at = std::strstr(description, "485"); at != nullptr;
       at = std::strstr(at + 1, "485")) {
    if ((at == description || !digit(at[-1])) && !digit(at[3])) return true;
  }
  return false;
}

bool EqualIgnoringCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (std::tolower(static_cast<unsigned char>(*a)) !=
        std::tolower(static_cast<unsigned char>(*b))) {
      return false;
    }
  }
  return *a == *b;
}

bool IsBoardService(const char* service) {
  for (const char* board : kBoardServices) {
    if (EqualIgnoringCase(service, board)) return true;
  }
  return false;
}

std::string TagOf(const char* deviceName) {
  return "(" + std::string(deviceName) + ")";
}

bool IsBlank(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

template <typename Function>
bool Resolve(VcoreModule module, const char* name, Function* function) {
  VcoreProc found = nullptr;
  if (vcoreLibGetProc(module, name, &found) < VI_SUCCESS) return false;
  *function = reinterpret_cast<Function>(found);
  return true;
}

}  // namespace

DeviceSetupLibrary::~DeviceSetupLibrary() {
  Unload();
}

ViStatus DeviceSetupLibrary::Load() {
  if (setupLibrary != nullptr) return VI_SUCCESS;
  ViStatus status = vcoreLibLoad("setupapi.dll", &setupLibrary);
  if (status < VI_SUCCESS) {
    setupLibrary = nullptr;
    return status;
  }
  const bool complete =
      Resolve(setupLibrary, "SetupDiGetClassDevsA", &getClassDevs) &&
      Resolve(setupLibrary, "SetupDiDestroyDeviceInfoList", &destroyDeviceInfoList) &&
      Resolve(setupLibrary, "SetupDiEnumDeviceInfo", &enumDeviceInfo) &&
      Resolve(setupLibrary, "SetupDiOpenDevRegKey", &openDevRegKey) &&
      Resolve(setupLibrary, "SetupDiGetDeviceRegistryPropertyA", &getDeviceRegistryProperty);
  if (!complete) {
    Unload();
    return VI_ERROR_LIBRARY_NFOUND;
  }
  return VI_SUCCESS;
}

void DeviceSetupLibrary::Unload() {
  if (setupLibrary != nullptr) vcoreLibFree(setupLibrary);
  setupLibrary = nullptr;
  getClassDevs = nullptr;
  destroyDeviceInfoList = nullptr;
  enumDeviceInfo = nullptr;
  openDevRegKey = nullptr;
  getDeviceRegistryProperty = nullptr;
}

ViStatus Win32PortPlatform::IdentifyHardware(const char* deviceName, ViUInt16* found,
                                             ViUInt32* interfaceKind, ViUInt32* isBoardPort,
                                             char* description) {
  if (versionKnown == 0) {
    w32::OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof version;
    isWinNT4 = w32::GetVersionExA(&version) && version.dwPlatformId == w32::VER_PLATFORM_WIN32_NT &&
               version.dwMajorVersion == 4;
    versionKnown = 1;
  }
  *found = 0;
  description[0] = '\0';
  // The search reads a value or two of every port's key.
  const RegistryReadSequence sequence;
  ViStatus status =
      isWinNT4 ? SearchDriverParameters(kSerialParameters, deviceName, found, interfaceKind,
                                        isBoardPort, description)
               : SearchDeviceSetup(deviceName, found, interfaceKind, isBoardPort, description);
  if (status < VI_SUCCESS) {
    status = SearchDriverParameters(kBoardParameters, deviceName, found, interfaceKind, isBoardPort,
                                    description);
    if (status < VI_SUCCESS) return status;
  }
  if (description[0] != '\0') FormatDescription(deviceName, description);
  return status;
}

ViStatus Win32PortPlatform::SearchDeviceSetup(const char* deviceName, ViUInt16* found,
                                              ViUInt32* interfaceKind, ViUInt32* isBoardPort,
                                              char* description) {
  if (const ViStatus status = deviceSetup.Load(); status < VI_SUCCESS) return status;
  const w32::HDEVINFO list =
      deviceSetup.getClassDevs(&w32::GUID_DEVCLASS_PORTS, nullptr, nullptr, w32::DIGCF_PRESENT);
  if (list == w32::INVALID_HANDLE_VALUE) return VI_ERROR_RSRC_NFOUND;
  const std::string tag = TagOf(deviceName);
  w32::SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  w32::HKEY portKey = kNoKey;
  for (w32::DWORD index = 0; deviceSetup.enumDeviceInfo(list, index, &device); ++index) {
    const w32::HKEY key = deviceSetup.openDevRegKey(list, &device, w32::DICS_FLAG_GLOBAL, 0,
                                                    w32::DIREG_DEV, w32::KEY_READ);
    if (key == kNoKey) continue;
    w32::BYTE friendly[256];
    if (deviceSetup.getDeviceRegistryProperty(list, &device, w32::SPDRP_FRIENDLYNAME, nullptr,
                                              friendly, sizeof friendly, nullptr)) {
      const std::string name = TextOfData(friendly, sizeof friendly - 1);
      if (name.find(tag) != std::string::npos) std::strcpy(description, name.c_str());
    }
    char portName[256];
    if (ReadRegistryText(key, "PortName", portName) && std::strcmp(portName, deviceName) == 0) {
      portKey = key;
      break;
    }
    w32::RegCloseKey(key);
  }
  if (portKey == kNoKey) {
    deviceSetup.destroyDeviceInfoList(list);
    return VI_ERROR_RSRC_NFOUND;
  }
  *found = 1;
  w32::DWORD boardType = 0;
  if (ReadRegistryNumber(portKey, "OrvBoardType", &boardType)) {
    *isBoardPort = 1;
    if (IsRs485BoardType(boardType) || Mentions485(description)) *interfaceKind = kInterfaceRs485;
  } else if (Mentions485(description)) {
    *isBoardPort = 1;
    *interfaceKind = kInterfaceRs485;
  }
  w32::BYTE service[256];
  if (*isBoardPort == 0 &&
      deviceSetup.getDeviceRegistryProperty(list, &device, w32::SPDRP_SERVICE, nullptr, service,
                                            sizeof service, nullptr) &&
      IsBoardService(TextOfData(service, sizeof service - 1).c_str())) {
    *isBoardPort = 1;
  }
  w32::RegCloseKey(portKey);
  deviceSetup.destroyDeviceInfoList(list);
  return VI_SUCCESS;
}

ViStatus Win32PortPlatform::SearchDriverParameters(const char* keyPath, const char* deviceName,
                                                   ViUInt16* found, ViUInt32* interfaceKind,
                                                   ViUInt32* isBoardPort, char* description) {
  w32::HKEY key = nullptr;
  if (w32::RegOpenKeyExA(w32::HKEY_LOCAL_MACHINE, keyPath, 0, w32::KEY_READ, &key) !=
      w32::ERROR_SUCCESS) {
    return VI_ERROR_RSRC_NFOUND;
  }
  w32::DWORD subkeys = 0;
  if (w32::RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr) != w32::ERROR_SUCCESS) {
    subkeys = 0;
  }
  w32::HKEY portKey = nullptr;
  // One subkey that cannot be named or opened ends the search.
  for (w32::DWORD index = 0; index < subkeys; ++index) {
    char name[256];
    w32::HKEY subkey = nullptr;
    if (w32::RegEnumKeyA(key, index, name, sizeof name) != w32::ERROR_SUCCESS ||
        w32::RegOpenKeyExA(key, name, 0, w32::KEY_READ, &subkey) != w32::ERROR_SUCCESS) {
      break;
    }
    char dosDevices[256];
    if (ReadRegistryText(subkey, "DosDevices", dosDevices) &&
        std::strcmp(dosDevices, deviceName) == 0) {
      portKey = subkey;
      break;
    }
    w32::RegCloseKey(subkey);
  }
  if (portKey == nullptr) {
    w32::RegCloseKey(key);
    return VI_ERROR_RSRC_NFOUND;
  }
  *found = 1;
  w32::DWORD boardType = 0;
  if (ReadRegistryNumber(portKey, "BoardType", &boardType)) {
    *isBoardPort = 1;
    if (IsRs485BoardType(boardType)) *interfaceKind = kInterfaceRs485;
  }
  ReadRegistryText(portKey, "OrvDeviceDesc", description);
  w32::RegCloseKey(portKey);
  w32::RegCloseKey(key);
  return VI_SUCCESS;
}

void FormatDescription(const char* deviceName, char* description) {
  std::string copy = description;
  const std::string tag = TagOf(deviceName);
  if (const std::size_t p = copy.find(tag); p != std::string::npos) {
    copy.erase(p, tag.size());
    // One blank of the two around the tag goes with it.
    if (p == copy.size()) {
      if (p > 0 && IsBlank(copy[p - 1])) copy.erase(p - 1, 1);
    } else if (IsBlank(copy[p])) {
      if (p == 0 || (p + 1 < copy.size() && IsBlank(copy[p + 1]))) {
        copy.erase(p, 1);
      } else if (IsBlank(copy[p - 1])) {
        copy.erase(p - 1, 1);
      }
    }
  }
  if (!copy.empty() && copy.front() == '(') copy.erase(0, 1);
  if (!copy.empty() && copy.back() == ')') copy.pop_back();
  std::snprintf(description, 256, "%s - %s", deviceName, copy.c_str());
}
