// The update server's address as kvupdate.ini gives it: a host name, an IPv4
// address or an IPv6 address in brackets, optionally followed by ":port".
#pragma once

#include <optional>
#include <string>

namespace kv {

inline constexpr long kDefaultFtpPort = 21;

struct ServerAddress {
    std::string host;  // an IPv6 address keeps its brackets
    long port = kDefaultFtpPort;
    // The address as the configuration wrote it, for messages and the record;
    // shown only once it has been checked to be an address.
    std::string text;
};

struct ServerAddressCheck {
    std::optional<ServerAddress> address;
    // Why the text is no address, in Russian, to follow "ключ UpdateServer ";
    // empty when it is one. It never repeats a text that may hold a password.
    std::string problem;
};

// Host names are ASCII (an international name in its "xn--" form): letters,
// digits, "-" and "_" in labels of at most 63 characters parted by dots; a
// name whose last label is all digits must be an IPv4 address. A port is 1 to
// 65535. "ftp://", a user or a folder, blanks, or an IPv6 address without
// brackets are refused with the reason.
ServerAddressCheck ParseServerAddress(const std::string& text);

}  // namespace kv
