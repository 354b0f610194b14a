/*
 * Reads registry values as bounded text or as a number, leaving the caller's output untouched when
 * the query fails.
 */
#include "platform/registry_values.h"

#include <cstring>

std::string TextOfData(const w32::BYTE* data, w32::DWORD size) {
  const char* text = reinterpret_cast<const char*>(data);
  return std::string(text, strnlen(text, size));
}

bool ReadRegistryText(w32::HKEY key, const char* name, char text[256]) {
  w32::BYTE data[256];
  w32::DWORD size = sizeof data;
  if (w32::RegQueryValueExA(key, name, nullptr, nullptr, data, &size) != w32::ERROR_SUCCESS) {
    return false;
  }
  // Registry text may lack a terminator. Capping at 255 bytes leaves room for one, so a full
  // 256-byte value loses its last byte.
  const std::string value = TextOfData(data, size < sizeof data ? size : sizeof data - 1);
  std::memcpy(text, value.c_str(), value.size() + 1);
  return true;
}

bool ReadRegistryNumber(w32::HKEY key, const char* name, w32::DWORD* number) {
  w32::DWORD value = 0;
  w32::DWORD size = sizeof value;
  // Data longer than four bytes fails with ERROR_MORE_DATA.
  if (w32::RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<w32::BYTE*>(&value),
                            &size) != w32::ERROR_SUCCESS) {
    return false;
  }
  *number = value;
  return true;
}
