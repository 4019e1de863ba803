// Whether a text is a numeric IP address, as the system's own parser reads
// one (inet_pton).
#pragma once

#include <string>

namespace kv {

bool IsIpv4AddressText(const std::string& text);
bool IsIpv6AddressText(const std::string& text);

}  // namespace kv
