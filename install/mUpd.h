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

// BackupFile in two steps, for a caller that replaces the file in one rename
// and so must not leave its name empty in between. AskBackupOf asks or stops
// exactly as BackupFile does and gives true when there is a file to put
// aside; PutCopyInRunFolder then gives it a second name in the run folder (a
// hard link, or a copy where the run folder is on another file system),
// refusing (FileError) when the run folder already holds a file of that name.
bool AskBackupOf(const std::string& fileName);
void PutCopyInRunFolder(const std::string& fileName);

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

// Installs a package from the download folder over DataFolder + "/" + subfolder.
void InstallPackage(const std::string& packageName, const std::string& subfolderName);

// Installs system.zip from the download folder into the system folder.
void InstallSystemLibraries();

}  // namespace kv::mUpd
