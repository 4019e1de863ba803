#include "run/SharedValues.h"

#include <set>

#include "platform/files/Files.h"
#include "run/RunLog.h"
#include "run/UpdateConfig.h"

namespace kv {

namespace {
OptionFlags gOptions;
FolderValues gFolders;
bool gRunIncomplete = false;
std::string gIncompleteReason;
uint32_t gUpdateServerFailure = 0;
std::set<std::string> gMetInRun;
}  // namespace

OptionFlags& Options() { return gOptions; }
FolderValues& Folders() { return gFolders; }

void ResetSharedValues() {
    gOptions = {};
    gFolders = {};
    Config() = {};
    gRunIncomplete = false;
    gIncompleteReason.clear();
    gUpdateServerFailure = 0;
    gMetInRun.clear();
}

uint32_t UpdateServerFailure() { return gUpdateServerFailure; }

void UpdateServerFailure(uint32_t number) {
    if (gUpdateServerFailure == 0) gUpdateServerFailure = number;
}

void MarkRunIncomplete(const std::string& why) {
    LogLine("Не выполнено: " + why);
    if (gRunIncomplete) return;
    gRunIncomplete = true;
    gIncompleteReason = why;
}

bool RunIncomplete() { return gRunIncomplete; }

std::string RunIncompleteReason() { return gIncompleteReason; }

bool FirstTimeInRun(const std::string& what) { return gMetInRun.insert(what).second; }

std::string DownloadFolder() {
    return gFolders.DataFolder + kPathSeparator + gFolders.DownloadFolderName;
}

}  // namespace kv
