// Registry: reading the hive the system layer assembles (the present ports,
// the overlay files: TESSEL_REGISTRY, else the machine's and the user's;
// what tests set; see docs/registry.md).  Read only: the layer offers no writing functions.
// Every function returns an error code (ERROR_SUCCESS on success) and leaves
// GetLastError alone, as on Windows.
#ifndef TESSEL_WIN32_W32_REGISTRY_H
#define TESSEL_WIN32_W32_REGISTRY_H

#include <cstdint>

#include "w32.h"

#ifndef _WIN32  // there the real API, re-exported by w32.h

namespace w32 {

// A key handle.  Handles are our own numbers, never pointers to memory: a
// closed or made-up handle is ERROR_INVALID_HANDLE, not a crash.
struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;

inline const HKEY HKEY_CURRENT_USER = reinterpret_cast<HKEY>(std::uintptr_t{0x80000001});
inline const HKEY HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(std::uintptr_t{0x80000002});

// Access rights.  The hive is readable whatever a key is opened with.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_READ = 0x20019;

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;

// A key that vanished (the overlay file was edited) while a handle was open.
constexpr DWORD ERROR_KEY_DELETED = 1018;

// 100-nanosecond intervals since 1 January 1601 (UTC).
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

// Opens hKey\subKey ("\"-separated, letter case ignored; null or "" opens
// hKey itself).  On failure *result is null.
LONG RegOpenKeyExA(HKEY hKey, LPCSTR subKey, DWORD options, REGSAM samDesired, PHKEY result);

// Counts and maximum lengths of a key's contents.  Name lengths are in
// characters without the terminating NUL, value lengths in bytes.  Keys have
// no class (empty) and no security descriptor (size 0).  Every out pointer
// may be null; reserved must be.
LONG RegQueryInfoKeyA(HKEY hKey, LPSTR className, DWORD* classNameSize, DWORD* reserved,
                      DWORD* subKeys, DWORD* maxSubKeyLen, DWORD* maxClassLen, DWORD* values,
                      DWORD* maxValueNameLen, DWORD* maxValueLen, DWORD* securityDescriptorSize,
                      FILETIME* lastWriteTime);

// The name of subkey number index (in letter-case-insensitive order) into
// name, nameSize characters including the NUL.  ERROR_MORE_DATA when it does
// not fit, ERROR_NO_MORE_ITEMS past the last one.
LONG RegEnumKeyA(HKEY hKey, DWORD index, LPSTR name, DWORD nameSize);

// Value number index (in the order the values were defined).  *valueNameSize
// is the buffer size in characters with the NUL on input, the name length
// without it on output; when the name does not fit, ERROR_MORE_DATA and the
// size needed (with the NUL) is written there.  data may be null to ask for
// *dataSize only; when the data does not fit, ERROR_MORE_DATA and *dataSize
// is the size needed.  String data sizes include the terminating NUL.
LONG RegEnumValueA(HKEY hKey, DWORD index, LPSTR valueName, DWORD* valueNameSize, DWORD* reserved,
                   DWORD* type, BYTE* data, DWORD* dataSize);

// The value valueName (null or "" for the key's default value) of hKey;
// data and sizes as for RegEnumValueA.  ERROR_FILE_NOT_FOUND when missing.
LONG RegQueryValueExA(HKEY hKey, LPCSTR valueName, DWORD* reserved, DWORD* type, BYTE* data,
                      DWORD* dataSize);

// Closing a predefined key does nothing and succeeds.
LONG RegCloseKey(HKEY hKey);

// Extension of ours: the calling thread's registry calls between these two
// read the hive as the first of them found it, or as a later call of
// another thread did: an edit of an overlay file made meanwhile is seen from
// the first call after the end.  A reader of many values of many keys thus
// looks at the files once, not at every value.  Pairs nest.
void RegBeginReadSequence();
void RegEndReadSequence();

}  // namespace w32

#endif  // _WIN32

#endif  // TESSEL_WIN32_W32_REGISTRY_H
