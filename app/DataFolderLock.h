// mUpd: the data folder's lock (LockDataFolder), taken at start-up and held
// to the end of the run.
#pragma once

#include "platform/system/FileLock.h"

namespace kv::mUpd {

// The lock file in the data folder that keeps a second run away while this one
// lasts: two starts on one folder (a double start, or workstations sharing it)
// would otherwise download and install side by side.
inline constexpr const char* kDataFolderLockName = ".kvupdate.lock";

// Takes the data folder's lock without waiting. When another run holds it,
// says so (naming the folder) and ends the program; so it does when the lock
// cannot be taken at all (a folder where the lock file can neither be created
// nor opened), as a run without it could not be kept apart from another.
[[nodiscard]] FileLock LockDataFolder();

}  // namespace kv::mUpd
