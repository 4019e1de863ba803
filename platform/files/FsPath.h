// std::filesystem paths of the system's UTF-8 texts. A path made from a plain
// std::string is read in the ANSI code page on Windows (mingw's libstdc++),
// which turns a Cyrillic name into another one; from UTF-8 code units it is
// converted to UTF-16 there, and taken byte for byte here.
#pragma once

#include <filesystem>
#include <string>

namespace kv {

inline std::filesystem::path FsPath(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string Utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace kv
