#include "attributes.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace tool {

namespace {

#define V(constant, name) \
  { constant, #constant, name }
constexpr ValueName kBoolean[] = {V(VI_FALSE, "false"), V(VI_TRUE, "true")};
constexpr ValueName kParity[] = {V(VI_ASRL_PAR_NONE, "none"), V(VI_ASRL_PAR_ODD, "odd"),
                                 V(VI_ASRL_PAR_EVEN, "even"), V(VI_ASRL_PAR_MARK, "mark"),
                                 V(VI_ASRL_PAR_SPACE, "space")};
constexpr ValueName kStopBits[] = {V(VI_ASRL_STOP_ONE, "1"), V(VI_ASRL_STOP_ONE5, "1.5"),
                                   V(VI_ASRL_STOP_TWO, "2")};
constexpr ValueName kFlow[] = {V(VI_ASRL_FLOW_NONE, "none"), V(VI_ASRL_FLOW_XON_XOFF, "xon_xoff"),
                               V(VI_ASRL_FLOW_RTS_CTS, "rts_cts"),
                               V(VI_ASRL_FLOW_DTR_DSR, "dtr_dsr")};
constexpr ValueName kEnd[] = {V(VI_ASRL_END_NONE, "none"), V(VI_ASRL_END_LAST_BIT, "last_bit"),
                              V(VI_ASRL_END_TERMCHAR, "termchar"), V(VI_ASRL_END_BREAK, "break")};
constexpr ValueName kLineState[] = {V(VI_STATE_ASSERTED, "asserted"),
                                    V(VI_STATE_UNASSERTED, "unasserted"),
                                    V(VI_STATE_UNKNOWN, "unknown")};
constexpr ValueName kWireMode[] = {V(VI_ASRL_WIRE_485_4, "485_4"),
                                   V(VI_ASRL_WIRE_485_2_DTR_ECHO, "485_2_dtr_echo"),
                                   V(VI_ASRL_WIRE_485_2_DTR_CTRL, "485_2_dtr_ctrl"),
                                   V(VI_ASRL_WIRE_485_2_AUTO, "485_2_auto"),
                                   V(VI_ASRL_WIRE_232_DTE, "232_dte"),
                                   V(VI_ASRL_WIRE_232_DCE, "232_dce"),
                                   V(VI_ASRL_WIRE_232_AUTO, "232_auto")};
constexpr ValueName kProtocol[] = {V(VI_PROT_NORMAL, "normal"), V(VI_PROT_FDC, "fdc"),
                                   V(VI_PROT_HS488, "hs488"), V(VI_PROT_4882_STRS, "4882_strs"),
                                   V(VI_PROT_USBTMC_VENDOR, "usbtmc_vendor")};
constexpr ValueName kBufferMode[] = {V(VI_FLUSH_ON_ACCESS, "flush_on_access"),
                                     V(VI_FLUSH_WHEN_FULL, "flush_when_full"),
                                     V(VI_FLUSH_DISABLE, "flush_disable")};
constexpr ValueName kLock[] = {V(VI_NO_LOCK, "none"), V(VI_EXCLUSIVE_LOCK, "exclusive"),
                               V(VI_SHARED_LOCK, "shared")};
constexpr ValueName kInterface[] = {
    V(VI_INTF_GPIB, "gpib"), V(VI_INTF_VXI, "vxi"), V(VI_INTF_GPIB_VXI, "gpib_vxi"),
    V(VI_INTF_ASRL, "asrl"), V(VI_INTF_PXI, "pxi"), V(VI_INTF_TCPIP, "tcpip"),
    V(VI_INTF_USB, "usb")};
#undef V

constexpr std::span<const ValueName> kNone;

#define A(constant, kind, names, flags, writable) \
  { #constant, constant, Kind::kind, names, flags, writable }
constexpr Attribute kAttributes[] = {
    A(VI_ATTR_RSRC_NAME, String, kNone, false, false),
    A(VI_ATTR_RSRC_CLASS, String, kNone, false, false),
    A(VI_ATTR_RSRC_MANF_NAME, String, kNone, false, false),
    A(VI_ATTR_RSRC_MANF_ID, U16, kNone, false, false),
    A(VI_ATTR_RSRC_IMPL_VERSION, Hex32, kNone, false, false),
    A(VI_ATTR_RSRC_SPEC_VERSION, Hex32, kNone, false, false),
    A(VI_ATTR_RSRC_LOCK_STATE, U32, kLock, false, false),
    A(VI_ATTR_INTF_TYPE, U16, kInterface, false, false),
    A(VI_ATTR_INTF_NUM, U16, kNone, false, false),
    A(VI_ATTR_INTF_INST_NAME, String, kNone, false, false),
    A(VI_ATTR_TMO_VALUE, U32, kNone, false, true),
    A(VI_ATTR_MAX_QUEUE_LENGTH, U32, kNone, false, true),
    A(VI_ATTR_TERMCHAR, Char, kNone, false, true),
    A(VI_ATTR_TERMCHAR_EN, Bool, kBoolean, false, true),
    A(VI_ATTR_SEND_END_EN, Bool, kBoolean, false, true),
    A(VI_ATTR_SUPPRESS_END_EN, Bool, kBoolean, false, true),
    A(VI_ATTR_IO_PROT, U16, kProtocol, false, true),
    A(VI_ATTR_FILE_APPEND_EN, Bool, kBoolean, false, true),
    A(VI_ATTR_DMA_ALLOW_EN, Bool, kBoolean, false, true),
    A(VI_ATTR_RD_BUF_OPER_MODE, U16, kBufferMode, false, true),
    A(VI_ATTR_RD_BUF_SIZE, U32, kNone, false, false),
    A(VI_ATTR_WR_BUF_OPER_MODE, U16, kBufferMode, false, true),
    A(VI_ATTR_WR_BUF_SIZE, U32, kNone, false, false),
    A(VI_ATTR_ASRL_BAUD, U32, kNone, false, true),
    A(VI_ATTR_ASRL_DATA_BITS, U16, kNone, false, true),
    A(VI_ATTR_ASRL_PARITY, U16, kParity, false, true),
    A(VI_ATTR_ASRL_STOP_BITS, U16, kStopBits, false, true),
    A(VI_ATTR_ASRL_FLOW_CNTRL, U16, kFlow, true, true),
    A(VI_ATTR_ASRL_END_IN, U16, kEnd, false, true),
    A(VI_ATTR_ASRL_END_OUT, U16, kEnd, false, true),
    A(VI_ATTR_ASRL_AVAIL_NUM, U32, kNone, false, false),
    A(VI_ATTR_ASRL_CTS_STATE, I16, kLineState, false, false),
    A(VI_ATTR_ASRL_DSR_STATE, I16, kLineState, false, false),
    A(VI_ATTR_ASRL_DCD_STATE, I16, kLineState, false, true),
    A(VI_ATTR_ASRL_RI_STATE, I16, kLineState, false, true),
    A(VI_ATTR_ASRL_DTR_STATE, I16, kLineState, false, true),
    A(VI_ATTR_ASRL_RTS_STATE, I16, kLineState, false, true),
    A(VI_ATTR_ASRL_REPLACE_CHAR, Char, kNone, false, true),
    A(VI_ATTR_ASRL_XON_CHAR, Char, kNone, false, true),
    A(VI_ATTR_ASRL_XOFF_CHAR, Char, kNone, false, true),
    A(VI_ATTR_ASRL_DISCARD_NULL, Bool, kBoolean, false, true),
    A(VI_ATTR_ASRL_BREAK_LEN, I16, kNone, false, true),
    A(VI_ATTR_ASRL_BREAK_STATE, I16, kLineState, false, true),
    A(VI_ATTR_ASRL_ALLOW_TRANSMIT, Bool, kBoolean, false, true),
    A(VI_ATTR_ASRL_CONNECTED, Bool, kBoolean, false, false),
    A(VI_ATTR_ASRL_WIRE_MODE, I16, kWireMode, false, true),
    A(TESSEL_ATTR_ASRL_LOW_LATENCY, Bool, kBoolean, false, false),
    A(TESSEL_ATTR_ASRL_DEVICE_PATH, String, kNone, false, false),
    A(TESSEL_ATTR_ASRL_DEVICE_BY_ID, String, kNone, false, false),
    A(TESSEL_ATTR_ASRL_USB_VENDOR_ID, Hex16, kNone, false, false),
    A(TESSEL_ATTR_ASRL_USB_PRODUCT_ID, Hex16, kNone, false, false),
    A(TESSEL_ATTR_ASRL_USB_SERIAL_NUM, String, kNone, false, false),
    A(TESSEL_ATTR_ASRL_USB_PRODUCT, String, kNone, false, false),
    A(TESSEL_ATTR_ASRL_USB_MANUFACTURER, String, kNone, false, false),
};
#undef A

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

std::optional<long long> ParseNumber(std::string_view text) {
  int base = 10;
  bool negative = text.starts_with('-');
  if (negative) text.remove_prefix(1);
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  unsigned long long number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number, base);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return negative ? -static_cast<long long>(number) : static_cast<long long>(number);
}

std::optional<long long> ParseName(const Attribute& attribute, std::string_view text) {
  for (const ValueName& name : attribute.names) {
    if (SameName(text, name.name) || SameName(text, name.constant)) return name.value;
  }
  return std::nullopt;
}

std::optional<long long> ParseOne(const Attribute& attribute, std::string_view text) {
  if (auto named = ParseName(attribute, text)) return named;
  if (attribute.kind == Kind::Char) {
    if (auto character = ParseCharacter(text)) return *character;
    return std::nullopt;
  }
  return ParseNumber(text);
}

}  // namespace

std::span<const Attribute> Attributes() {
  return kAttributes;
}

const Attribute& AttributeById(ViAttr id) {
  return *std::find_if(std::begin(kAttributes), std::end(kAttributes),
                       [id](const Attribute& attribute) { return attribute.id == id; });
}

const Attribute* FindAttribute(std::string_view name) {
  const auto number = ParseNumber(name);
  const Attribute* byLastWord = nullptr;
  int lastWordMatches = 0;
  for (const Attribute& attribute : kAttributes) {
    const std::string_view constant = attribute.constant;
    if ((number && static_cast<ViAttr>(*number) == attribute.id) || SameName(name, constant) ||
        SameName(name, constant.substr(std::strlen("VI_ATTR_")))) {
      return &attribute;
    }
    for (std::string_view prefix :
         {"VI_ATTR_ASRL_", "VI_ATTR_RSRC_", "VI_ATTR_INTF_", "VI_ATTR_", "TESSEL_ATTR_ASRL_"}) {
      if (constant.starts_with(prefix) && SameName(name, constant.substr(prefix.size()))) {
        byLastWord = &attribute;
        ++lastWordMatches;
        break;
      }
    }
  }
  return lastWordMatches == 1 ? byLastWord : nullptr;
}

ViStatus ReadAttribute(ViSession vi, const Attribute& attribute, AttributeValue& value) {
  if (attribute.kind == Kind::String) {
    char text[512] = "";
    const ViStatus status = viGetAttribute(vi, attribute.id, text);
    value.text = text;
    return status;
  }
  // Wide enough for any of them, zeroed so that a narrower one reads right.
  union {
    ViUInt8 u8;
    ViUInt16 u16;
    ViInt16 i16;
    ViUInt32 u32;
    ViUInt64 u64;
  } raw{};
  raw.u64 = 0;
  const ViStatus status = viGetAttribute(vi, attribute.id, &raw);
  switch (attribute.kind) {
    case Kind::U8:
    case Kind::Char:
      value.number = raw.u8;
      break;
    case Kind::U16:
    case Kind::Hex16:
    case Kind::Bool:
      value.number = raw.u16;
      break;
    case Kind::I16:
      value.number = raw.i16;
      break;
    case Kind::U32:
    case Kind::Hex32:
      value.number = raw.u32;
      break;
    default:
      value.number = static_cast<long long>(raw.u64);
      break;
  }
  return status;
}

std::string FormatNumber(const Attribute& attribute, long long number) {
  char text[32];
  if (attribute.kind == Kind::Hex32) {
    std::snprintf(text, sizeof text, "0x%08llX", number);
  } else if (attribute.kind == Kind::Hex16) {
    std::snprintf(text, sizeof text, "0x%04llX", number);
  } else {
    std::snprintf(text, sizeof text, "%lld", number);
  }
  return text;
}

std::string ValueNames(const Attribute& attribute, long long number) {
  if (attribute.kind == Kind::Char) {
    switch (number) {
      case '\n':
        return "\\n";
      case '\r':
        return "\\r";
      case '\t':
        return "\\t";
      case 0:
        return "\\0";
      default:
        return std::isprint(static_cast<int>(number)) ? std::string(1, static_cast<char>(number))
                                                      : std::string();
    }
  }
  std::string names;
  for (const ValueName& name : attribute.names) {
    const bool matches = attribute.flags && name.value != 0 ? (number & name.value) == name.value
                                                            : number == name.value;
    if (!matches) continue;
    if (!names.empty()) names += '|';
    names += name.name;
  }
  return names;
}

std::optional<long long> ParseValue(const Attribute& attribute, std::string_view text) {
  if (!attribute.flags) return ParseOne(attribute, text);
  long long value = 0;
  for (std::size_t at; !text.empty();
       text.remove_prefix(at == std::string_view::npos ? text.size() : at + 1)) {
    at = text.find('|');
    const auto part = ParseOne(attribute, text.substr(0, at));
    if (!part) return std::nullopt;
    value |= *part;
  }
  return value;
}

std::optional<unsigned char> ParseCharacter(std::string_view text) {
  if (text.size() == 1) return static_cast<unsigned char>(text[0]);
  if (text == "\\n") return '\n';
  if (text == "\\r") return '\r';
  if (text == "\\t") return '\t';
  if (text == "\\0") return 0;
  const auto number = ParseNumber(text);
  if (!number || *number < 0 || *number > 255) return std::nullopt;
  return static_cast<unsigned char>(*number);
}

}  // namespace tool
