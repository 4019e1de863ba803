// Characters of UTF-8 texts, for the few places of the front ends that count
// or compare characters rather than bytes.
#pragma once

#include <string>

namespace kv {

// The code points of a UTF-8 text; a byte that starts no valid sequence
// becomes U+FFFD.
std::u32string DecodeUtf8(const std::string& text);
std::string EncodeUtf8(const std::u32string& text);

// The small letter of a capital of the Latin, Latin-1 and Cyrillic alphabets
// (the captions' and their typists'); any other character as it is.
char32_t SimpleLowerCase(char32_t c);

}  // namespace kv
