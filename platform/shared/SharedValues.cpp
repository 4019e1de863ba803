#include "shared/SharedValues.h"

#include "files/Files.h"

namespace kv {

namespace {
OptionFlags gOptions;
FolderValues gFolders;
UpdateConfig gConfig;
}  // namespace

OptionFlags& Options() { return gOptions; }
FolderValues& Folders() { return gFolders; }
UpdateConfig& Config() { return gConfig; }

void ResetSharedValues() {
    gOptions = {};
    gFolders = {};
    gConfig = {};
}

std::string DownloadFolder() {
    return gFolders.DataFolder + kPathSeparator + gFolders.DownloadFolderName;
}

}  // namespace kv
