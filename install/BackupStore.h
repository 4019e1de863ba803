// mUpd: the backup store: BackupFile, and its two steps AskBackupOf and
// PutCopyInRunFolder.
#pragma once

#include <string>

namespace kv::mUpd {

// Moves the program folder's file of that bare name into the run folder (a
// symbolic link or a file with a second name is copied there instead, and
// only the name in the program folder is removed), or
// asks whether to go on without a backup; ends the program (FatalStop) when
// the user says "Нет" or the run folder is missing.
void BackupFile(const std::string& fileName);

// BackupFile in two steps, for a caller that replaces the file in one rename
// and so must not leave its name empty in between. AskBackupOf asks or stops
// exactly as BackupFile does and gives true when there is a file to put
// aside; PutCopyInRunFolder then gives it a second name in the run folder,
// refusing (FileError) when the run folder already holds a file of that name:
// a hard link where the file is a regular file with no other name, else a
// copy (a symbolic link, a file with a second hard link, a run folder on
// another file system), so that the backup never changes with a file that
// stays in use. Gives true when it made a link, which shares the file's data
// until the caller gives the name to the new file.
bool AskBackupOf(const std::string& fileName);
bool PutCopyInRunFolder(const std::string& fileName);

}  // namespace kv::mUpd
