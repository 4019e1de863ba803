// The values that start-up sets once and the subsystems read: the option
// flags, the folder values and the update server's configuration.
#pragma once

#include <string>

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

struct UpdateConfig {
    std::string UpdateServer;         // host, optionally ":port"
    std::string UpdatePassword;       // never printed, logged or shown
    std::string UnzipLibraryAddress;  // where the unzip library can be fetched by hand
    std::string UpdatePublicKey;      // minisign public keys, comma-separated; empty: archives unchecked
    bool UpdateTLS = false;           // explicit FTPS: TLS before the login, data protected too
    std::string UpdateCAFile;         // PEM file trusted instead of the system's store; empty: the store
    // Why UpdateTLS and UpdateCAFile cannot be followed as written, naming the
    // file and the key; empty when they can. The download pass is then
    // skipped rather than risk plain FTP where TLS may have been meant.
    std::string TlsSettingsProblem;
};

OptionFlags& Options();
FolderValues& Folders();
UpdateConfig& Config();

// The run ended but something was not done (a download failed or was
// skipped, an archive or package was kept, a file operation failed): the
// process ends with status 2. Called where that failure is reported; the first
// reason is kept, and every one goes into the run's record.
void MarkRunIncomplete(const std::string& why);
bool RunIncomplete();
// The first reason given, or empty.
std::string RunIncompleteReason();

// Back to the start state (the mark of an incomplete run included); for tests.
void ResetSharedValues();

// DataFolder + "/" + DownloadFolderName.
std::string DownloadFolder();

}  // namespace kv
