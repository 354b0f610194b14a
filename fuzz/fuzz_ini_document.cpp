// Any bytes loaded as an INI file: no crash, no endless loop, and what the
// engine writes loads back to the same document, also after a key is set.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/ini_document.h"

namespace {

void ExpectStable(const IniDocument& document) {
  const std::string formatted = IniFormat(document);
  IniDocument reloaded;
  IniParse(reloaded, formatted);
  if (IniFormat(reloaded) != formatted) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  IniDocument document;
  IniParse(document, std::string_view(reinterpret_cast<const char*>(data), size));
  ExpectStable(document);
  const std::string section = document.sections.empty() ? "s" : document.sections.front().name;
  if (IniSet(document, section, "Name0", "\"ASRL1::INSTR\"") != kIniOk) __builtin_trap();
  ExpectStable(document);
  return 0;
}
