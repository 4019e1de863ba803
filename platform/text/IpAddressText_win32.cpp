#include "platform/text/IpAddressText.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace kv {

bool IsIpv4AddressText(const std::string& text) {
    in_addr address{};
    return ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

bool IsIpv6AddressText(const std::string& text) {
    in6_addr address{};
    return ::inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

}  // namespace kv
