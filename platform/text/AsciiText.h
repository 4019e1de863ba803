// Names of our own (options, INI keys and sections) compared without regard to
// case in ASCII only: Unicode case folding would let look-alikes such as "ſ"
// (long s) or "ı" (dotless i) stand for "s" and "i".
#pragma once

#include <string_view>

namespace kv {

constexpr char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
}

// The text without the blanks, tabs and line breaks around it.
constexpr std::string_view TrimmedBlanks(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

}  // namespace kv
