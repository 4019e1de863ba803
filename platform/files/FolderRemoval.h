// Removing a whole folder, for the installers' staging folders.
#pragma once

#include <string>

namespace kv {

// Deletes the folder with everything in it if it is there; never throws. For
// clean-up paths: a folder that cannot be removed is left as it is.
void DiscardFolder(const std::string& path) noexcept;

}  // namespace kv
