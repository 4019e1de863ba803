// Permission bits that a replaced file hands on to its successor.
#pragma once

#include <string>

namespace kv {

// Gives `to` the permission bits of `from`, the file it replaces: a program
// file kept at 0750 by its owner stays 0750, and one extracted without its
// execute bits stays startable. Throws FileError when either file cannot be
// read or `to` cannot be changed.
void KeepPermissionBits(const std::string& from, const std::string& to);

// Takes the write bits of the group and of others from a file or folder that
// this process made, whatever the umask gave it (002 gives a user's group
// write): what no one else can change is checked without being copied first.
// Quiet: a file system without such bits leaves it as it was.
void KeepOthersFromWriting(const std::string& path) noexcept;

}  // namespace kv
