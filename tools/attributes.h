// The attributes of a serial INSTR session the tool reads and sets by name:
// their types, and the names of their values.
#ifndef TESSEL_TOOLS_ATTRIBUTES_H
#define TESSEL_TOOLS_ATTRIBUTES_H

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "visa.h"

namespace tool {

enum class Kind { U8, Char, U16, Hex16, Bool, I16, U32, Hex32, U64, String };

struct ValueName {
  long long value;
  const char* constant;  // as visa.h names it: VI_ASRL_PAR_EVEN
  const char* name;      // as people say it: even
};

struct Attribute {
  const char* constant;  // VI_ATTR_ASRL_PARITY
  ViAttr id;
  Kind kind;
  std::span<const ValueName> names;
  bool flags;  // the value is a bit mask of the named values
  bool writable;
};

std::span<const Attribute> Attributes();

// One of the table's attributes by its id; the id must be in the table.
const Attribute& AttributeById(ViAttr id);

// By its constant (VI_ATTR_ASRL_BAUD), without the prefix (ASRL_BAUD), by
// its last word where that is unique (BAUD), ignoring case, or by number.
const Attribute* FindAttribute(std::string_view name);

struct AttributeValue {
  long long number = 0;
  std::string text;  // strings only
};

ViStatus ReadAttribute(ViSession vi, const Attribute& attribute, AttributeValue& value);

// The value as people read it: "2" and its name "even", or a character.
std::string FormatNumber(const Attribute& attribute, long long number);
std::string ValueNames(const Attribute& attribute, long long number);

// A value given as a number, a character ('x', \n, \r), a name or a
// constant, flags joined with '|'; nothing when it is none of these.
std::optional<long long> ParseValue(const Attribute& attribute, std::string_view text);

// Character arguments such as --termchar: a single character, an escape
// (\n \r \t \0) or a number (10, 0x0A).
std::optional<unsigned char> ParseCharacter(std::string_view text);

}  // namespace tool

#endif  // TESSEL_TOOLS_ATTRIBUTES_H
