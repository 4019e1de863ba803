// mUpd: the backup root (BackupRoot, PrepareBackupRoot) and this run's dated
// backup folder (CreateRunBackupFolder), made at start-up.
#pragma once

#include <string>

#include "platform/system/DateTime.h"

namespace kv::mUpd {

// DataFolder + "/backup".
std::string BackupRoot();

// Ends the program (FatalStop) after its message when the data folder is
// missing.
void StopUnlessDataFolderExists();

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
