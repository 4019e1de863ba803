/*
 * Makes and recognises temporary names from the same constants, so that a sweep accepts the form a
 * writer creates.
 */
#include "platform/files/TemporaryFile.h"

#include <cstdint>
#include <cstdio>
#include <utility>

// The temporary-name rule, the same on every platform; the files themselves
// are in TemporaryFile_posix.cpp and TemporaryFile_win32.cpp.

namespace kv {

namespace {

constexpr char kPrefix[] = ".kvtmp-";
// Without the terminating null: 8 - 1 = 7.
constexpr std::size_t kPrefixLength = sizeof kPrefix - 1;
constexpr std::size_t kNewFormDigits = 16;

bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool AllLowerHex(const std::string& text, std::size_t from, std::size_t count) {
    if (text.size() < from + count) return false;
    for (std::size_t i = from; i < from + count; ++i) {
        if (!IsLowerHex(text[i])) return false;
    }
    return true;
}

}  // namespace

std::string NewTemporaryName() {
    char digits[kNewFormDigits + 1];
    // Zero padding keeps small numbers at 16 digits: 255 becomes fourteen zeros and ff, which
    // IsTemporaryName accepts.
    std::snprintf(digits, sizeof digits, "%016llx",
                  static_cast<unsigned long long>(detail::RandomNumber()));
    return kPrefix + std::string(digits);
}

bool IsTemporaryName(const std::string& name) {
    // The exact size, 23, rules out trailing text; rfind from 0 matches only at the start.
    return name.size() == kPrefixLength + kNewFormDigits && name.rfind(kPrefix, 0) == 0 &&
           AllLowerHex(name, kPrefixLength, kNewFormDigits);
}

TemporaryFile::TemporaryFile(std::string target, Naming naming)
    : target_(std::move(target)), naming_(naming) {}

// Finds nothing to remove after a successful Place.
TemporaryFile::~TemporaryFile() { Discard(); }

}  // namespace kv
