// Permission bits that a replaced file hands on to its successor.
#pragma once

#include <string>

namespace kv {

// Adds the execute bits of `from` to those of `to`, so that a program file
// replaced by one extracted without them stays startable. Throws FileError
// when either file cannot be read or `to` cannot be changed.
void KeepExecuteBits(const std::string& from, const std::string& to);

}  // namespace kv
