// Resource and library names compare without regard to ASCII letter case.
// The folding is done here rather than with strcasecmp so that the process
// locale can never make two names equal or different.
#include "services.h"

namespace core {
namespace {

char FoldCase(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Compares at most n characters, stopping after the end of either string.
ViUInt16 EqualUpTo(const char* a, const char* b, ViUInt32 n) {
  if (a == nullptr || b == nullptr) return 0;
  for (ViUInt32 i = 0; i < n; ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return 0;
    if (a[i] == '\0') return 1;
  }
  return 1;
}

}  // namespace

ViUInt16 StrEqual(const char* a, const char* b) {
  return EqualUpTo(a, b, ~ViUInt32{0});
}

ViUInt16 StrPrefixEqual(const char* a, const char* b, ViUInt32 n) {
  return EqualUpTo(a, b, n);
}

}  // namespace core
