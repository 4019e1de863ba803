// A UTF-8 path for std::filesystem. Its narrow constructor reads the text in
// the ANSI code page on Windows, which garbles every name beyond ASCII.
#pragma once

#include <filesystem>
#include <string>

namespace kv {

inline std::filesystem::path FileSystemPath(const std::string& path) {
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

}  // namespace kv
