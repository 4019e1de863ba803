// Permission bits that a replaced file hands on to its successor.
#pragma once

#include <string>

namespace kv {

// Adds the execute bits of `from` to those of `to`, so that a program file
// replaced by one extracted without them stays startable. Throws FileError
// when either file cannot be read or `to` cannot be changed.
void KeepExecuteBits(const std::string& from, const std::string& to);

// Takes the write bits of the group and of others from a file or folder that
// this process made, whatever the umask gave it (002 gives a user's group
// write): what no one else can change is checked without being copied first.
// Quiet: a file system without such bits leaves it as it was.
void KeepOthersFromWriting(const std::string& path) noexcept;

}  // namespace kv
