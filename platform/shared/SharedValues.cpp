/*
 * Holds the process-wide values behind accessors that return references, so callers read and
 * change the one copy in place. ResetSharedValues assigns into the same objects, and references
 * taken earlier stay valid.
 */
#include "shared/SharedValues.h"

#include "files/Files.h"

namespace kv {

namespace {
OptionFlags gOptions;
FolderValues gFolders;
UpdateConfig gConfig;
bool gRunIncomplete = false;
std::string gRunIncompleteWhy;
uint32_t gUpdateServerFailure = 0;
}  // namespace

OptionFlags& Options() { return gOptions; }
FolderValues& Folders() { return gFolders; }
UpdateConfig& Config() { return gConfig; }

void ResetSharedValues() {
    gOptions = {};
    gFolders = {};
    gConfig = {};
    gRunIncomplete = false;
    gRunIncompleteWhy.clear();
    gUpdateServerFailure = 0;
}

void MarkRunIncomplete(const std::string& why) {
    if (gRunIncomplete) return;
    gRunIncomplete = true;
    gRunIncompleteWhy = why;
}

bool RunIncomplete() { return gRunIncomplete; }

uint32_t UpdateServerFailure() { return gUpdateServerFailure; }

void UpdateServerFailure(uint32_t number) {
    // Zero means no failure yet. The first other number stays: 7 followed by 9 leaves 7.
    if (gUpdateServerFailure == 0) gUpdateServerFailure = number;
}

std::string DownloadFolder() {
    // Joined on each call, so it follows later changes to the folder values.
    return gFolders.DataFolder + kPathSeparator + gFolders.DownloadFolderName;
}

}  // namespace kv
