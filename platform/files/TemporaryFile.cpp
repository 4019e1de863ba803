#include "platform/files/TemporaryFile.h"

#include <cstdint>
#include <cstdio>

// The temporary-name rule, the same on every platform; the files themselves
// are in TemporaryFile_posix.cpp and TemporaryFile_win32.cpp.

namespace kv {

namespace {

constexpr char kPrefix[] = ".kvtmp-";
constexpr std::size_t kPrefixLength = sizeof kPrefix - 1;
constexpr std::size_t kNewFormDigits = 16;
constexpr std::size_t kOldFormDigits = 12;

bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool AllLowerHex(const std::string& text, std::size_t from, std::size_t count) {
    if (text.size() < from + count) return false;
    for (std::size_t i = from; i < from + count; ++i) {
        if (!IsLowerHex(text[i])) return false;
    }
    return true;
}

bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// Digits from `position` up to the character `end` (or the end of the text
// when `end` is 0); gives the position after them, or npos when there were
// none or something else came.
std::size_t SkipDigits(const std::string& text, std::size_t position, char end) {
    const std::size_t start = position;
    while (position < text.size() && IsDigit(text[position])) ++position;
    if (position == start) return std::string::npos;
    if (end == 0) return position == text.size() ? position : std::string::npos;
    return position < text.size() && text[position] == end ? position : std::string::npos;
}

// ".kvunzip-<digits>-<digits>", written by earlier versions of the unzip library.
bool IsOldUnzipName(const std::string& name) {
    constexpr char kOldUnzip[] = ".kvunzip-";
    if (!StartsWith(name, kOldUnzip)) return false;
    std::size_t dash = SkipDigits(name, sizeof kOldUnzip - 1, '-');
    return dash != std::string::npos && SkipDigits(name, dash + 1, 0) != std::string::npos;
}

// ".kv-<anything>.<12 hex digits>", written by earlier copies and downloads.
bool IsOldCopyName(const std::string& name) {
    constexpr std::size_t kStart = 4;  // ".kv-"
    if (!StartsWith(name, ".kv-") || name.size() < kStart + 1 + kOldFormDigits) return false;
    const std::size_t dot = name.size() - kOldFormDigits - 1;
    return name[dot] == '.' && AllLowerHex(name, dot + 1, kOldFormDigits);
}

}  // namespace

std::string NewTemporaryName() {
    char digits[kNewFormDigits + 1];
    std::snprintf(digits, sizeof digits, "%016llx",
                  static_cast<unsigned long long>(detail::RandomNumber()));
    return kPrefix + std::string(digits);
}

bool IsTemporaryName(const std::string& name) {
    if (StartsWith(name, kPrefix))
        return name.size() == kPrefixLength + kNewFormDigits &&
               AllLowerHex(name, kPrefixLength, kNewFormDigits);
    return IsOldUnzipName(name) || IsOldCopyName(name);
}

}  // namespace kv
