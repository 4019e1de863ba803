/*
 * Gives libcurl a callback that creates each socket itself and switches it to non-blocking mode
 * before libcurl sees it; a socket that cannot be switched is closed and reported as
 * CURL_SOCKET_BAD.
 */
#include "internet/CurlSockets.h"

#include <winsock2.h>

namespace kv::net {

namespace {

curl_socket_t OpenNonBlocking(void*, curlsocktype, curl_sockaddr* address) noexcept {
    const SOCKET s = ::socket(address->family, address->socktype, address->protocol);
    if (s == INVALID_SOCKET) return CURL_SOCKET_BAD;
    u_long nonBlocking = 1;
    if (::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
        ::closesocket(s);
        return CURL_SOCKET_BAD;
    }
    return s;
}

}  // namespace

void OpenSocketsNonBlocking(CURL* curl) {
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, OpenNonBlocking);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, nullptr);
}

}  // namespace kv::net
