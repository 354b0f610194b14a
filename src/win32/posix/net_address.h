// The address a network port mapping names: rfc2217://HOST:PORT for a port
// server that speaks the Telnet com port control option, tcp://HOST:PORT
// for one that passes raw bytes.  HOST may be a name, an IPv4 address or
// an IPv6 address in brackets; PORT is decimal, 1..65535.
#ifndef TESSEL_WIN32_POSIX_NET_ADDRESS_H
#define TESSEL_WIN32_POSIX_NET_ADDRESS_H

#include <optional>
#include <string>
#include <string_view>

namespace w32::posix {

struct NetAddress {
  bool comPortControl;  // rfc2217://
  std::string host;
  std::string port;

  bool operator==(const NetAddress&) const = default;
};

// Whether `mapping` is meant as a network address (it has one of the two
// schemes), whatever follows.
bool IsNetworkMapping(std::string_view mapping);

// The address, or nothing when it is malformed.
std::optional<NetAddress> ParseNetAddress(std::string_view mapping);

}  // namespace w32::posix

#endif  // TESSEL_WIN32_POSIX_NET_ADDRESS_H
