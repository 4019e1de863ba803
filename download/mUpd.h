// The update download: the module table, the rule that finds a module's
// executable, and the download of module archives and packages.
#pragma once

#include <string>
#include <vector>

namespace kv::mUpd {

struct ModuleEntry {
    std::string key;          // "kv", the server folder and the archives' prefix
    std::string displayName;  // "Квелта"
};

// The program modules by key, in the order of the update run. Keys compare
// exactly, case included.
const std::vector<ModuleEntry>& ModuleTable();

// The display name of a key, or empty when the key is not in the table.
std::string DisplayName(const std::string& key);

// Where a module's executable is: key + ".exe" in the program folder, else
// display name + ".exe".
struct ModuleExe {
    bool found = false;
    std::string path;           // the executable's full path when found
    std::string installedName;  // key or display name, without ".exe"
    bool usesDisplayName = false;
    // P + (display name, or the key when it has none) + ".exe": the name a
    // message gives when nothing was found.
    std::string expectedPath;
};

ModuleExe FindModuleExe(const std::string& key);

// Creates DataFolder + "/" + DownloadFolderName when no folder of that name exists.
void EnsureUpdatesFolder();

// Whether the download pass may connect at all: false when kvupdate.ini
// cannot be followed as written (its Problems, see UpdateConfig.h, and a key
// setting that cannot be read), after one report that lists each problem;
// the run is then marked incomplete.
bool DownloadSettingsUsable();

// Downloads the newest file of the module's server folder when it is dated at
// least a calendar day after the installed executable.
//
// Both downloads do nothing once a connection of the run has failed in a way
// that will not change within it (UpdateServerFailure). The operation that
// meets such a failure first reports it as every failure is reported, then
// once more in plain words, naming the server, and marks the run incomplete.
void DownloadModule(const std::string& key);

// Downloads one package file from the given server folder, always.
void DownloadPackage(const std::string& folder, const std::string& file);

}  // namespace kv::mUpd
