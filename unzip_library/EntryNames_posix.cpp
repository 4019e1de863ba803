/*
 * Accepts every path as it stands and returns it unchanged.
 */
#include "unzip_library/EntryNames.h"

namespace unzip_library {

std::string SystemPathReason(const std::string&) { return {}; }

std::string CallerForm(const std::string& path) { return path; }

}  // namespace unzip_library
