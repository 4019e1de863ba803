// Permission bits that a replaced file hands on to its successor.
#pragma once

#include <string>

namespace kv {

// Gives `to` the permission bits of `from`, the file it replaces: a program
// file kept at 0750 by its owner stays 0750, and one extracted without its
// execute bits stays startable. Throws FileError when either file cannot be
// read or `to` cannot be changed.
void KeepPermissionBits(const std::string& from, const std::string& to);

}  // namespace kv
