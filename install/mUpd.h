// The backup store and the installers of program modules, packages and
// system libraries.
#pragma once

#include <cstdint>
#include <string>

#include "archive/cUnzip.h"

namespace kv::mUpd {

// Moves the program folder's file of that bare name into the run folder, or
// asks whether to go on without a backup; ends the program (FatalStop) when
// the user says "Нет" or the run folder is missing.
void BackupFile(const std::string& fileName);

// The first run of decimal digits in the name; 0 when there is none or it
// does not fit 32 bits.
int32_t ArchiveNumber(const std::string& fileName);

// Installs the highest-numbered downloaded archive of the module through the
// main window's extractor.
void InstallModule(const std::string& key, cUnzip& zfile);

// Installs a package from the download folder over DataFolder + "/" + subfolder.
void InstallPackage(const std::string& packageName, const std::string& subfolderName);

// Installs system.zip from the download folder into the system folder.
void InstallSystemLibraries();

}  // namespace kv::mUpd
