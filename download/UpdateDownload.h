// mUpd: the update download: DownloadModule and DownloadPackage, with the
// download folder and the check of the settings before the pass connects.
#pragma once

#include <string>

#include "download/mFTP.h"

namespace kv::mUpd {

// The update server, its password and the protection that kvupdate.ini gives.
mFTP::ServerSettings ConfiguredServerSettings();

// Creates DataFolder + "/" + DownloadFolderName when no folder of that name exists.
void EnsureUpdatesFolder();

// Whether the download pass may connect at all: false when kvupdate.ini
// cannot be followed as written (its Problems, see UpdateConfig.h, and a key
// setting that cannot be read), after one report that lists each problem,
// or when something other than a folder (a file, a link that leads nowhere)
// is where the download folder belongs, after one report of it; the run is
// then marked incomplete.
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
