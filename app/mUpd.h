// The backup root and this run's dated backup folder.
#pragma once

#include <string>

#include "system/DateTime.h"

namespace kv::mUpd {

// DataFolder + "/backup".
std::string BackupRoot();

// Makes sure the backup root exists; ends the program (FatalStop) after its
// message when the data folder is missing or the root cannot be created.
void PrepareBackupRoot();

// Creates the first free run folder year_month_day_N (N from 1 to 5000) of
// the day in the backup root and sets RunBackupFolder; leaves it empty when
// all 5000 are taken. A folder that cannot be created ends the program after
// its message.
void CreateRunBackupFolder();
void CreateRunBackupFolder(const DateTime& today);

// The run folder's name for the date and number: "2008_09_05_3".
std::string RunFolderName(const DateTime& today, int number);

inline constexpr int kMaxRunFoldersPerDay = 5000;

}  // namespace kv::mUpd
