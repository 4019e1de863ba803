#include "platform/files/FreeSpace.h"

#include <iterator>

// What both platforms share; the file system's figures are in
// FreeSpace_posix.cpp and FreeSpace_win32.cpp.

namespace kv {

std::string SizeText(uint64_t bytes, bool roundUp) {
    if (bytes < 1024) return std::to_string(bytes) + " байт";
    const char* const units[] = {"КБ", "МБ", "ГБ", "ТБ"};
    uint64_t divisor = 1024;
    std::size_t unit = 0;
    while (unit + 1 < std::size(units) && bytes >= divisor * 1024) {
        divisor *= 1024;
        ++unit;
    }
    const uint64_t tenths = (bytes * 10 + (roundUp ? divisor - 1 : 0)) / divisor;
    return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10) + " " + units[unit];
}

}  // namespace kv
