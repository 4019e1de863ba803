/*
 * Holds the process-wide options and folders and the account of what went wrong, and turns that
 * account into an exit status. Reasons pile up in order and the first server failure number stays,
 * while a later stop cause replaces an earlier one. NormalEndStatus ranks the marks of a run that
 * reached its end; FatalStopStatus looks at the stop cause alone. The variables have no lock of
 * their own.
 */
#include "run/SharedValues.h"


#include "platform/files/Files.h"
#include "run/RunLog.h"
#include "run/UpdateConfig.h"

namespace kv {

namespace {
OptionFlags gOptions;
FolderValues gFolders;
bool gRunIncomplete = false;
std::vector<std::string> gIncompleteReasons;
// Entry i is the kind of gIncompleteReasons[i], so both lists must be filled and cleared together.
std::vector<Shortfall> gIncompleteKinds;
bool gConfigurationProblem = false;
StopCause gStopCause = StopCause::Failure;
uint32_t gUpdateServerFailure = 0;
}  // namespace

OptionFlags& Options() { return gOptions; }
FolderValues& Folders() { return gFolders; }

void ResetSharedValues() {
    gOptions = {};
    gFolders = {};
    Config() = {};
    gRunIncomplete = false;
    gIncompleteReasons.clear();
    gIncompleteKinds.clear();
    gConfigurationProblem = false;
    gStopCause = StopCause::Failure;
    gUpdateServerFailure = 0;
}

uint32_t UpdateServerFailure() { return gUpdateServerFailure; }

void UpdateServerFailure(uint32_t number) {
    // 0 stands for no failure, so passing 0 changes nothing.
    if (gUpdateServerFailure == 0) gUpdateServerFailure = number;
}

void MarkRunIncomplete(const std::string& why, Shortfall kind) {
    LogLine("Не выполнено: " + why);
    gRunIncomplete = true;
    gIncompleteReasons.push_back(why);
    gIncompleteKinds.push_back(kind);
    if (kind == Shortfall::Configuration) gConfigurationProblem = true;
}

bool RunIncomplete() { return gRunIncomplete; }

std::string RunIncompleteReason() {
    return gIncompleteReasons.empty() ? std::string() : gIncompleteReasons.front();
}

const std::vector<std::string>& RunIncompleteReasons() { return gIncompleteReasons; }

// Picks the reason that matches the exit status: after a NotDone reason and then a Configuration
// one, the second is returned. A server failure number can be set without a reason of its kind;
// the first reason of the run then serves, or an empty text.
std::string DecidingReason() {
    const int status = NormalEndStatus();
    const Shortfall deciding = status == kExitConfiguration       ? Shortfall::Configuration
                               : status == kExitServerUnavailable ? Shortfall::ServerUnavailable
                                                                  : Shortfall::NotDone;
    for (size_t i = 0; i < gIncompleteReasons.size(); ++i) {
        if (gIncompleteKinds[i] == deciding) return gIncompleteReasons[i];
    }
    return RunIncompleteReason();
}

void MarkConfigurationProblem(const std::string& why) {
    MarkRunIncomplete(why, Shortfall::Configuration);
}

bool ConfigurationProblem() { return gConfigurationProblem; }

void MarkStopCause(StopCause cause) { gStopCause = cause; }

// The order of the tests is the ranking: a configuration problem outweighs an unreachable server,
// and that outweighs other work left undone.
int NormalEndStatus() {
    if (gConfigurationProblem) return kExitConfiguration;
    if (gUpdateServerFailure != 0) return kExitServerUnavailable;
    if (gRunIncomplete) return kExitIncomplete;
    return kExitDone;
}

// A stop for which no cause was marked ends with kExitStopped, as Failure is the starting value.
int FatalStopStatus() {
    switch (gStopCause) {
        case StopCause::LockBusy: return kExitLockBusy;
        case StopCause::ConfigurationProblem: return kExitConfiguration;
        case StopCause::Failure: break;
    }
    return kExitStopped;
}

std::string DownloadFolder() {
    return JoinPath(gFolders.DataFolder, gFolders.DownloadFolderName);
}

}  // namespace kv
