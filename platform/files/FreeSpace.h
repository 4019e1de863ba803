// What the file system of a folder has room for: free bytes and the longest
// file name it holds.
#pragma once

#include <cstdint>
#include <string>

namespace kv {

// The longest path the system accepts, in bytes, without the closing zero.
constexpr std::size_t kLongestPath = 4095;

// Bytes still free for an ordinary writer on the file system of the folder.
// Throws FileError when the folder cannot be examined.
uint64_t FreeSpace(const std::string& folder);

// The longest name of one path component, in bytes, that the file system of
// the folder holds (255 on the usual ones). Throws FileError as above.
std::size_t LongestFileName(const std::string& folder);

// A byte count as a user reads it: "512 байт", "1,5 КБ", "12,3 МБ", "2,0 ГБ",
// in tenths of the unit rounded up or down. Room needed is rounded up and room
// free down, so that an amount needed beyond what is free never reads as the
// same.
std::string SizeText(uint64_t bytes, bool roundUp);

}  // namespace kv
