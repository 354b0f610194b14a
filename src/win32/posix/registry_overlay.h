// The overlay file's text format (described in registry_overlay.cpp and
// docs/registry.md).
#ifndef TESSEL_WIN32_POSIX_REGISTRY_OVERLAY_H
#define TESSEL_WIN32_POSIX_REGISTRY_OVERLAY_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "posix/registry_hive.h"

namespace w32::posix {

struct OverlayProblem {
  std::size_t line;  // from 1
  std::string_view reason;
};

// Adds the keys and values the text defines to hive.  Lines it cannot read
// are skipped and returned; any text at all is safe to pass.
std::vector<OverlayProblem> ReadOverlay(std::string_view text, RegKey& hive);

// What one line of the text is, for a program that edits a file line by
// line and leaves the rest as it stands.
struct OverlayLine {
  enum class Kind { Other, Section, Value };
  Kind kind = Kind::Other;
  KeyPath section;        // of a Section line: the key it names
  std::string valueName;  // of a Value line: the name it defines
};
OverlayLine ClassifyOverlayLine(std::string_view line);

// text as the format quotes a string: "text", with \ and " escaped.
std::string QuoteOverlayString(std::string_view text);

}  // namespace w32::posix

#endif  // TESSEL_WIN32_POSIX_REGISTRY_OVERLAY_H
