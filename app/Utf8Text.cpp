/*
 * Turns UTF-8 bytes into code points and back, and lowers single letters. Decoding does not fail
 * on bad input: a byte that starts no valid sequence becomes U+FFFD and reading goes on at the
 * next byte. Valid text therefore survives decoding and encoding unchanged, while a bad byte comes
 * back as the three bytes of U+FFFD.
 */
#include "app/Utf8Text.h"

namespace kv {

std::u32string DecodeUtf8(const std::string& text) {
    std::u32string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int length = 0;
        char32_t c = 0;
        if (lead < 0x80) {
            length = 1;
            c = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            c = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            c = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            c = lead & 0x07;
        }
        // Length 0 marks a stray continuation byte or a lead of 0xF8 and above. The bounds test
        // has to come before the loop, which reads the following bytes unchecked.
        bool valid = length > 0 && i + static_cast<size_t>(length) <= text.size();
        for (int k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
            if ((next & 0xC0) != 0x80) valid = false;
            // Six more bits per byte: D0 96 starts as 0x10 and becomes 0x416, Ж.
            c = (c << 6) | (next & 0x3F);
        }
        // Overlong forms and surrogates are no characters.
        static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        // Indexed by length: C0 80 decodes to 0, below the 0x80 that two bytes must reach.
        if (valid && (c < kSmallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)))
            valid = false;
        if (!valid) {
            out += U'\uFFFD';
            // One byte, not the whole length, so that good text after a broken sequence is kept:
            // E2 82 41 gives U+FFFD twice and then "A".
            ++i;
            continue;
        }
        out += c;
        i += static_cast<size_t>(length);
    }
    return out;
}

std::string EncodeUtf8(const std::u32string& text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// One code point gives one code point, so lowering a text keeps its length; ß, just outside the
// range, stays as it is.
char32_t SimpleLowerCase(char32_t c) {
    if (c >= U'A' && c <= U'Z') return c + 0x20;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;  // À to Þ, not ×
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;             // Ѐ to Џ, Ё among them
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;             // А to Я
    return c;
}

}  // namespace kv
