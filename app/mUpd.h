// The backup root and this run's dated backup folder.
#pragma once

#include <string>

#include "system/DateTime.h"
#include "system/FileLock.h"

namespace kv::mUpd {

// DataFolder + "/backup".
std::string BackupRoot();

// Ends the program (FatalStop) after its message when the data folder is
// missing.
void StopUnlessDataFolderExists();

// The lock file in the data folder that keeps a second run away while this one
// lasts: two starts on one folder (a double start, or workstations sharing it)
// would otherwise download and install side by side.
inline constexpr const char* kDataFolderLockName = ".kvupdate.lock";

// Takes the data folder's lock without waiting. When another run holds it,
// says so (naming the folder) and ends the program; so it does when the lock
// cannot be taken at all (a folder where the lock file can neither be created
// nor opened), as a run without it could not be kept apart from another.
[[nodiscard]] FileLock LockDataFolder();

// Makes sure the backup root exists; ends the program (FatalStop) after its
// message when the data folder is missing or the root cannot be created.
void PrepareBackupRoot();

// Creates the first free run folder year_month_day_N (N from 1 to 5000) of
// the day in the backup root and sets RunBackupFolder; leaves it empty when
// all 5000 are taken. A number whose name is taken by anything else (a file)
// is passed over; a folder that cannot be created for another reason ends the
// program after its message.
void CreateRunBackupFolder();
void CreateRunBackupFolder(const DateTime& today);

// The run folder's name for the date and number: "2008_09_05_3".
std::string RunFolderName(const DateTime& today, int number);

inline constexpr int kMaxRunFoldersPerDay = 5000;

}  // namespace kv::mUpd
