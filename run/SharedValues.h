// The values that start-up sets once and the subsystems read: the option
// flags and the folder values; and what the run has met so far (an
// incomplete run, a server that cannot be reached).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv {

struct OptionFlags {
    bool UpdDB = false;
    bool UpdSys = false;
    bool UpdTempl = false;
    bool Silent = false;
    bool No_Inet = false;
    bool LoadKV = false;
};

struct FolderValues {
    std::string ProgramFolder;       // folder of the updater's executable, as the platform gives it
    std::string SystemFolder;        // no trailing separator
    std::string DataFolder;          // as stored in Dir_book
    std::string DownloadFolderName;  // "updates"
    std::string RunBackupFolder;     // empty when no run folder could be created
};

OptionFlags& Options();
FolderValues& Folders();

// The run ended but something was not done (a download failed or was
// skipped, an archive or package was kept, a file operation failed): the
// process ends with status 2. Called where that failure is reported; the first
// reason is kept, and every one goes into the run's record.
void MarkRunIncomplete(const std::string& why);
bool RunIncomplete();
// The first reason given, or empty.
std::string RunIncompleteReason();

// True the first time it is asked about `what` within the run, false after:
// a trouble that every archive of the run meets alike is reported once.
bool FirstTimeInRun(const std::string& what);

// Back to the start state (the mark of an incomplete run included); for tests.
void ResetSharedValues();

// The platform's number of the first connection to the update server that
// failed in a way that will not change within the run (no such host, nothing
// listening, the login refused, no answer, TLS or its certificate); 0 while
// none did. The remaining downloads of the run are then skipped.
uint32_t UpdateServerFailure();
void UpdateServerFailure(uint32_t number);

// DataFolder + "/" + DownloadFolderName.
std::string DownloadFolder();

}  // namespace kv
