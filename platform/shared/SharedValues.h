// The values that start-up sets once and the subsystems read: the option
// flags, the folder values and the update server's configuration.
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

struct UpdateConfig {
    std::string UpdateServer;         // host, optionally ":port"
    std::string UpdatePassword;       // never printed, logged or shown
    std::string UnzipLibraryAddress;  // where the unzip library can be fetched by hand
    std::string UpdatePublicKey;      // minisign public keys, comma-separated; empty: archives unchecked
    bool UpdateTLS = false;           // explicit FTPS: TLS before the login, data protected too
    std::string UpdateCAFile;         // PEM file trusted instead of the system's store; empty: the store
    // Why the file cannot be followed as written, one sentence per problem,
    // each naming the file and the key; empty when it can. The download pass
    // is then skipped: a run that cannot reach the right server, or might
    // use plain FTP where TLS was meant, had better not connect at all.
    std::vector<std::string> Problems;
};

OptionFlags& Options();
FolderValues& Folders();
UpdateConfig& Config();

// Back to the start state; for tests.
void ResetSharedValues();

// The run ended but something was not done (exit status 2): the flag and the
// first reason given.
void MarkRunIncomplete(const std::string& why);
bool RunIncomplete();

// The platform's number of the first connection to the update server that
// failed in a way that will not change within the run (no such host, nothing
// listening, the login refused, no answer, TLS or its certificate); 0 while
// none did. The remaining downloads of the run are then skipped.
uint32_t UpdateServerFailure();
void UpdateServerFailure(uint32_t number);

// DataFolder + "/" + DownloadFolderName.
std::string DownloadFolder();

}  // namespace kv
