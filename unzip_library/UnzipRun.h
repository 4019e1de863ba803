// One call of the library: list, extract or test one archive, reporting
// through the caller's callbacks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "unzip_library/UnzipLibrary.h"

namespace unzip_library {

int32_t RunUnzip(const std::vector<std::string>& includeNames,
                 const std::vector<std::string>& excludeNames, const UnzipOptions& options,
                 UnzipCallbacks& callbacks);

// Opens the archive as a listing does and reports each entry's sizes.
int32_t ReportEntrySizes(const std::string& zipPath, UnzipEntrySizeCallback each, void* user);

}  // namespace unzip_library
