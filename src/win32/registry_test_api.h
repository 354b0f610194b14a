// Changing the registry hive from tests and tools.
//
// Changes lie on top of the overlay files (posix/registry_files.h): they
// survive edits of the files (the files are read again and the changes
// applied anew) until ResetRegistry forgets them.  Key paths are written as in the
// overlay file: "HKEY_LOCAL_MACHINE\SOFTWARE\Tessel\Ports" or "HKLM\...";
// missing parent keys are created.  A path without a known root key, or one
// deeper than the hive allows, throws std::invalid_argument.
#ifndef TESSEL_WIN32_REGISTRY_TEST_API_H
#define TESSEL_WIN32_REGISTRY_TEST_API_H

#include <span>
#include <string_view>

#include "w32.h"

namespace w32test {

// A REG_SZ value (the terminating NUL is added).
void SetRegistryValue(std::string_view keyPath, std::string_view name, std::string_view text);
// A REG_DWORD value.
void SetRegistryValue(std::string_view keyPath, std::string_view name, w32::DWORD number);
// A value of any type with exactly these data bytes.
void SetRegistryValue(std::string_view keyPath, std::string_view name, w32::DWORD type,
                      std::span<const w32::BYTE> data);

// A key without values (nothing changes when it exists).
void CreateRegistryKey(std::string_view keyPath);

// Removing what does not exist does nothing.
void RemoveRegistryValue(std::string_view keyPath, std::string_view name);
// Removes the key with all its subkeys and values.
void RemoveRegistryKey(std::string_view keyPath);

// Forgets every change made here: the hive is again what the system and the
// overlay file give.
void ResetRegistry();

}  // namespace w32test

#endif  // TESSEL_WIN32_REGISTRY_TEST_API_H
