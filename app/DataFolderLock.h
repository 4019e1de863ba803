// mUpd: the locks of the run's folders (LockDataFolder, LockProgramFolder),
// taken at start-up and held to the end of the run.
#pragma once

#include "platform/system/FileLock.h"

namespace kv::mUpd {

// The lock file in the data folder that keeps a second run away while this one
// lasts: two starts on one folder (a double start, or workstations sharing it)
// would otherwise download and install side by side. The folder itself is
// locked too, so that removing or renaming the file lets nobody in.
inline constexpr const char* kDataFolderLockName = ".kvupdate.lock";

// Takes the data folder's lock without waiting. When another run holds it,
// says so (naming the folder) and ends the program; so it does when the lock
// cannot be taken at all (a folder where neither the folder nor the lock
// file can be locked), as a run without it could not be kept apart from
// another.
[[nodiscard]] FolderLock LockDataFolder();

// The same for the program folder, which installations with data folders of
// their own may share: two runs there would install the same modules through
// the same staging folders. Only the folder is locked; a lock file is made
// in it only where the folder cannot be locked.
[[nodiscard]] FolderLock LockProgramFolder();

// What start-up holds to the end of the run.
struct RunLocks {
    FolderLock programFolder;
    FolderLock dataFolder;
};

// Both, the program folder first, so that a run refused for either has
// made nothing (the folder lock creates no file); only the data folder's
// when it is the program folder too.
[[nodiscard]] RunLocks LockRunFolders();

}  // namespace kv::mUpd
