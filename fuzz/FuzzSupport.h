// What the fuzz targets share: the check that stops on a broken property, and
// the replay of a corpus in the normal build.
#pragma once

#include <string>
#include <string_view>

namespace kv::fuzz {

// Prints the property, where it is checked and the detail, then aborts: the
// fuzzer keeps the input as a crash, the corpus replay fails.
[[noreturn]] void PropertyBroken(const char* property, const std::string& detail,
                                 const char* file, int line);

// The bytes with control characters and "\\" as \xNN, for messages.
std::string Escaped(std::string_view bytes);

}  // namespace kv::fuzz

#define KV_FUZZ_CHECK(condition, detail)                                              \
    do {                                                                              \
        if (!(condition)) ::kv::fuzz::PropertyBroken(#condition, (detail), __FILE__, __LINE__); \
    } while (0)
