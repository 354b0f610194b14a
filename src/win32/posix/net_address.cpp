#include "posix/net_address.h"

#include <algorithm>
#include <charconv>

#include "posix/registry_hive.h"

namespace w32::posix {

namespace {

constexpr std::string_view ComPortScheme = "rfc2217://";
constexpr std::string_view RawScheme = "tcp://";

bool ValidPort(std::string_view digits) {
  unsigned number = 0;
  if (digits.empty() || digits.size() > 5 || digits.front() == '0') return false;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  return error == std::errc() && end == digits.data() + digits.size() && number <= 65535;
}

bool ValidHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_' || c == ':' || c == '%';
}

}  // namespace

bool IsNetworkMapping(std::string_view mapping) {
  return TakeNamePrefix(mapping, ComPortScheme) || TakeNamePrefix(mapping, RawScheme);
}

std::optional<NetAddress> ParseNetAddress(std::string_view mapping) {
  NetAddress address{};
  address.comPortControl = TakeNamePrefix(mapping, ComPortScheme);
  if (!address.comPortControl && !TakeNamePrefix(mapping, RawScheme)) return std::nullopt;
  const std::size_t colon = mapping.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = mapping.substr(0, colon);
  const std::string_view port = mapping.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return std::nullopt;  // an IPv6 address needs its brackets
  }
  if (host.empty() || !std::all_of(host.begin(), host.end(), ValidHostChar) || !ValidPort(port))
    return std::nullopt;
  address.host = std::string(host);
  address.port = std::string(port);
  return address;
}

}  // namespace w32::posix
