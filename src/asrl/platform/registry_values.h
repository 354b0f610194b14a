// Reading single registry values the way every reader here wants them:
// texts into 256-byte buffers up to their first NUL, numbers as 4 bytes.
// A value that cannot be read counts as absent.
#ifndef TESSEL_ASRL_PLATFORM_REGISTRY_VALUES_H
#define TESSEL_ASRL_PLATFORM_REGISTRY_VALUES_H

#include <string>

#include "w32.h"

// The text of value data: up to its first NUL, at most `size` bytes.
std::string TextOfData(const w32::BYTE* data, w32::DWORD size);

// The registry calls made while it lives read the hive as its first call
// found it (w32::RegBeginReadSequence): for a walk over many keys.
class RegistryReadSequence {
 public:
  RegistryReadSequence() { w32::RegBeginReadSequence(); }
  ~RegistryReadSequence() { w32::RegEndReadSequence(); }
  RegistryReadSequence(const RegistryReadSequence&) = delete;
  RegistryReadSequence& operator=(const RegistryReadSequence&) = delete;
};

bool ReadRegistryText(w32::HKEY key, const char* name, char text[256]);
bool ReadRegistryNumber(w32::HKEY key, const char* name, w32::DWORD* number);

#endif  // TESSEL_ASRL_PLATFORM_REGISTRY_VALUES_H
