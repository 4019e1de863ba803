// mUpd: the program module installer: InstallModule, and the choice of the
// module's archive (ArchiveNumber, ChooseModuleArchive).
#pragma once

#include <cstdint>
#include <string>

#include "archive/cUnzip.h"

namespace kv::mUpd {

// The first run of decimal digits in the name; 0 when there is none or it
// does not fit 32 bits.
int32_t ArchiveNumber(const std::string& fileName);

// The name of the module's highest-numbered archive in the download folder
// (the first listed of equal numbers), or empty when it has none numbered
// above 0.
std::string ChooseModuleArchive(const std::string& key);

// Installs the highest-numbered downloaded archive of the module through the
// main window's extractor.
void InstallModule(const std::string& key, cUnzip& zfile);

}  // namespace kv::mUpd
