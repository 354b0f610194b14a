// Device setup: the list of the system's devices of a class, their
// properties and their hardware keys.  On POSIX the one class known is the
// Ports class, one device for every present port (posix/system_ports.h):
//   SPDRP_FRIENDLYNAME  "FT232R USB UART (ttyUSB0)", the description and the
//                       port's name in parentheses;
//   SPDRP_DEVICEDESC    "FT232R USB UART";
//   SPDRP_SERVICE       the driver's name, "ftdi_sio";
//   SPDRP_MFG           the USB manufacturer;
//   SPDRP_CLASS         "Ports";
// and a hardware key (DIREG_DEV) in the registry that holds "PortName" and
// what else posix/registry_system.h lists, plus whatever the overlay file
// adds there.
//
// The five functions have C names as well, so a program can find them in
// the system layer's module at run time, as in the system library
// "setupapi.dll".  Failures set GetLastError.
#ifndef TESSEL_WIN32_W32_SETUP_H
#define TESSEL_WIN32_W32_SETUP_H

#include "w32.h"
#include "w32_registry.h"

#ifndef _WIN32  // there the real API, re-exported by w32.h

namespace w32 {

struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};

inline bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i]) return false;
  }
  return true;
}

// {4D36E978-E325-11CE-BFC1-08002BE10318}
inline constexpr GUID GUID_DEVCLASS_PORTS{
    0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

using HWND = void*;
// A device list: a handle of its own, freed by SetupDiDestroyDeviceInfoList.
using HDEVINFO = void*;

// One device of a list.  cbSize must be sizeof(SP_DEVINFO_DATA) (28 on
// 32-bit targets, 32 on 64-bit ones).
struct SP_DEVINFO_DATA {
  DWORD cbSize;
  GUID ClassGuid;
  DWORD DevInst;
  ULONG_PTR Reserved;
};
using PSP_DEVINFO_DATA = SP_DEVINFO_DATA*;

// SetupDiGetClassDevsA flags.
constexpr DWORD DIGCF_DEFAULT = 0x01;
constexpr DWORD DIGCF_PRESENT = 0x02;
constexpr DWORD DIGCF_ALLCLASSES = 0x04;
constexpr DWORD DIGCF_PROFILE = 0x08;
constexpr DWORD DIGCF_DEVICEINTERFACE = 0x10;

// SetupDiOpenDevRegKey scopes and key types.
constexpr DWORD DICS_FLAG_GLOBAL = 0x01;
constexpr DWORD DICS_FLAG_CONFIGSPECIFIC = 0x02;
constexpr DWORD DIREG_DEV = 0x01;
constexpr DWORD DIREG_DRV = 0x02;

// Device properties.
constexpr DWORD SPDRP_DEVICEDESC = 0x00;
constexpr DWORD SPDRP_SERVICE = 0x04;
constexpr DWORD SPDRP_CLASS = 0x07;
constexpr DWORD SPDRP_MFG = 0x0B;
constexpr DWORD SPDRP_FRIENDLYNAME = 0x0C;

constexpr DWORD ERROR_INVALID_DATA = 13;
constexpr DWORD ERROR_INVALID_FLAGS = 1004;
constexpr DWORD ERROR_INVALID_USER_BUFFER = 1784;

extern "C" {

// The devices of class *classGuid (of every class with DIGCF_ALLCLASSES,
// when classGuid may be null) that are present, read from the system now.
// enumerator, when not null or "", keeps the devices whose instance id starts
// with it ("USB").  INVALID_HANDLE_VALUE on failure: ERROR_INVALID_PARAMETER
// without a class, ERROR_INVALID_FLAGS for DIGCF_DEVICEINTERFACE.
HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, LPCSTR enumerator, HWND parent, DWORD flags);

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO list);

// Device number index of the list; ERROR_NO_MORE_ITEMS past the last.
BOOL SetupDiEnumDeviceInfo(HDEVINFO list, DWORD index, PSP_DEVINFO_DATA device);

// The device's hardware key (DICS_FLAG_GLOBAL, DIREG_DEV; other scopes and
// key types give ERROR_INVALID_FLAGS), to be closed with RegCloseKey;
// INVALID_HANDLE_VALUE (as an HKEY) on failure.
HKEY SetupDiOpenDevRegKey(HDEVINFO list, PSP_DEVINFO_DATA device, DWORD scope, DWORD hwProfile,
                          DWORD keyType, REGSAM access);

// A property of the device into buffer, bufferSize bytes (strings with their
// NUL).  requiredSize, when not null, receives the size needed.  A property
// the device does not have gives ERROR_INVALID_DATA; a buffer too small
// ERROR_INSUFFICIENT_BUFFER, with nothing written into it.
BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO list, PSP_DEVINFO_DATA device, DWORD property,
                                       DWORD* propertyRegDataType, BYTE* buffer, DWORD bufferSize,
                                       DWORD* requiredSize);

}  // extern "C"

}  // namespace w32

#endif  // _WIN32

#endif  // TESSEL_WIN32_W32_SETUP_H
