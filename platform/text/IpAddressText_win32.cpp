/*
 * Recognises and prints numeric IP addresses through Winsock, so that the accepted and produced
 * forms are the system parser's own.
 */
#include "platform/text/IpAddressText.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace kv {

bool IsIpv4AddressText(const std::string& text) {
    // The parsed address is thrown away; only a result of 1 means valid, while 0 is a malformed
    // text and -1 an error.
    in_addr address{};
    return ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

bool IsIpv6AddressText(const std::string& text) {
    in6_addr address{};
    return ::inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

std::string PeerAddressText(std::intptr_t socket) {
    sockaddr_storage peer{};
    int length = sizeof peer;
    // A socket without a peer, or Winsock not yet started, fails here and gives the empty text.
    if (::getpeername(static_cast<SOCKET>(socket), reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        return {};
    char text[INET6_ADDRSTRLEN] = {};
    if (peer.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&peer);
        if (::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) == nullptr) return {};
    } else if (peer.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&peer);
        if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
            // A mapped address keeps its IPv4 part in the last four of its sixteen bytes, so
            // printing starts at byte 12.
            if (::inet_ntop(AF_INET, &v6->sin6_addr.s6_addr[12], text, sizeof text) == nullptr)
                return {};
        } else if (::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text) == nullptr) {
            return {};
        }
    } else {
        return {};
    }
    return text;
}

}  // namespace kv
