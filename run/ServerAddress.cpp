/*
 * Splits a server address into host and port, or gives a Russian reason for refusing it.
 * ParseServerAddress first refuses a text for what it contains, then cuts it at the bracket or the
 * colon, then checks the host and last the port. The first check that fails decides the reason, so
 * the order of the checks is also the order of the messages. No state is kept between calls.
 */
#include "run/ServerAddress.h"

#include <algorithm>

#include "platform/text/IpAddressText.h"

namespace kv {

namespace {

constexpr const char* kExpected =
    " (нужно имя или IP-адрес сервера, за которым может идти :порт от 1 до 65535)";

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

bool IsLabelCharacter(char c) {
    return IsAsciiDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
           c == '_';
}

bool AllDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), IsAsciiDigit);
}

// Labels of 1 to 63 characters parted by dots, one dot allowed at the end;
// a numeric last label makes the whole an IPv4 address, as the resolver
// would read it.
bool IsHostName(const std::string& host) {
    std::string name = host;
    if (!name.empty() && name.back() == '.') name.pop_back();
    if (name.empty() || name.size() > 253) return false;
    std::string lastLabel;
    size_t begin = 0;
    // "<=" lets an empty last label be seen: "a.." loses one dot, and in "a." the second round
    // starts at the end, finds an empty label and refuses the name.
    while (begin <= name.size()) {
        const size_t end = std::min(name.find('.', begin), name.size());
        const std::string label = name.substr(begin, end - begin);
        if (label.empty() || label.size() > 63 ||
            !std::all_of(label.begin(), label.end(), IsLabelCharacter))
            return false;
        lastLabel = label;
        begin = end + 1;
    }
    // "srv.2" goes on to the IPv4 check, "2.srv" is a name already.
    if (!AllDigits(lastLabel)) return true;
    return IsIpv4AddressText(name);
}

bool IsBracketedIpv6(const std::string& host) {
    if (host.size() < 3 || host.front() != '[' || host.back() != ']') return false;
    return IsIpv6AddressText(host.substr(1, host.size() - 2));
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

ServerAddressCheck Refused(const std::string& problem) { return {std::nullopt, problem}; }

ServerAddressCheck RefusedValue(const std::string& text, const std::string& why) {
    return Refused("имеет значение " + Quoted(text) + ": " + why + kExpected);
}

}  // namespace

ServerAddressCheck ParseServerAddress(const std::string& text) {
    if (text.empty()) return Refused(std::string("пуст") + kExpected);
    // "updates:secret@host" would put the password into the message.
    if (text.find('@') != std::string::npos)
        return Refused(
            "содержит \"@\": имя пользователя и пароль в нём не пишутся, пароль задаёт ключ "
            "UpdatePassword" + std::string(kExpected));
    if (const size_t scheme = text.find("://"); scheme != std::string::npos)
        return RefusedValue(text, "адрес пишется без " + Quoted(text.substr(0, scheme + 3)));
    // Without the cast, a byte of a non-ASCII letter would be negative where char is signed and be
    // reported as a blank.
    if (std::any_of(text.begin(), text.end(),
                    [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7f; }))
        return RefusedValue(text, "в нём есть пробел");
    if (text.find_first_of("/\\") != std::string::npos)
        return RefusedValue(text, "папка на сервере в нём не пишется");

    ServerAddress address;
    address.text = text;
    std::string portText;
    bool portGiven = false;
    if (text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos) return RefusedValue(text, "нет закрывающей скобки \"]\"");
        address.host = text.substr(0, close + 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':') return RefusedValue(text, "после \"]\" нужно двоеточие");
            portGiven = true;
            portText = text.substr(close + 2);
        }
        if (!IsBracketedIpv6(address.host))
            return RefusedValue(text, Quoted(address.host) + " не адрес IPv6");
    } else {
        // Two colons are taken for an IPv6 address without brackets; tested before the cut,
        // "fe80::1" gets the advice about brackets and not a complaint about its port.
        const size_t colon = text.find(':');
        if (colon != std::string::npos && text.find(':', colon + 1) != std::string::npos)
            return RefusedValue(text, "адрес IPv6 пишется в квадратных скобках");
        // Without a colon the count is npos, which takes the whole text.
        address.host = text.substr(0, colon);
        if (colon != std::string::npos) {
            portGiven = true;
            portText = text.substr(colon + 1);
        }
        if (!IsHostName(address.host))
            return RefusedValue(text, Quoted(address.host) + " не имя сервера и не IP-адрес");
    }
    if (portGiven) {
        if (portText.empty()) return RefusedValue(text, "после двоеточия нет номера порта");
        if (!AllDigits(portText)) return RefusedValue(text, "порт " + Quoted(portText) + " не число");
        // More than five digits become 0 and fail the range check below, so std::stol never meets
        // a number too large for it and cannot throw. "00080" gives 80, "000080" is refused.
        const long port = portText.size() > 5 ? 0 : std::stol(portText);
        if (port < 1 || port > 65535)
            return RefusedValue(text, "порт " + portText + " вне пределов от 1 до 65535");
        address.port = port;
    }
    return {address, {}};
}

}  // namespace kv
