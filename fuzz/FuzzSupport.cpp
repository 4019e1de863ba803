/*
 * Stops a fuzz run at a broken property and makes raw input bytes printable for its message.
 */
#include "fuzz/FuzzSupport.h"

#include <cstdio>
#include <cstdlib>

namespace kv::fuzz {

void PropertyBroken(const char* property, const std::string& detail, const char* file,
                    int line) {
    std::fprintf(stderr, "%s:%d: property broken: %s\n  %s\n", file, line, property,
                 detail.c_str());
    std::fflush(stderr);
    std::abort();
}

std::string Escaped(std::string_view bytes) {
    std::string text;
    for (unsigned char c : bytes) {
        // Bytes from 0x80 up pass unchanged; a line feed becomes \x0A and a backslash \x5C, so a
        // literal backslash cannot pass for an escape.
        if (c >= 0x20 && c != 0x7F && c != '\\') {
            text += static_cast<char>(c);
        } else {
            char code[5];
            std::snprintf(code, sizeof code, "\\x%02X", c);
            text += code;
        }
    }
    return text;
}

}  // namespace kv::fuzz
