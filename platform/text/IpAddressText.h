// Whether a text is a numeric IP address, as the system's own parser reads
// one (inet_pton).
#pragma once

#include <cstdint>
#include <string>

namespace kv {

bool IsIpv4AddressText(const std::string& text);
bool IsIpv6AddressText(const std::string& text);

// The numeric text of a connected socket's peer address, an IPv4 address
// mapped into IPv6 given in its IPv4 form (as libcurl gives
// CURLINFO_PRIMARY_IP); empty when the socket has no peer.
std::string PeerAddressText(std::intptr_t socket);

}  // namespace kv
