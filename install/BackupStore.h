// mUpd: the backup store: BackupFile, and its two steps AskBackupOf and
// PutCopyInRunFolder.
#pragma once

#include <string>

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

}  // namespace kv::mUpd
