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
    // /Restore or /Restore:<run folder>: this start puts a run back and does
    // nothing else. RestoreRun is the folder named, as typed; empty: the newest.
    bool Restore = false;
    std::string RestoreRun;
    std::string RestoreOption;  // the option as typed, without its slash, for a message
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

// What kind of thing was not done, as far as the exit status tells them apart.
enum class Shortfall {
    NotDone,            // a download, an archive, a package, a file operation
    ServerUnavailable,  // the update server could not be reached or refused the login
    Configuration,      // the configuration must be fixed first (nothing was downloaded)
};

// The run ended but something was not done: the process ends with a status
// other than 0 (see NormalEndStatus). Called where that failure is reported;
// every reason is kept, in order, and goes into the run's record.
void MarkRunIncomplete(const std::string& why, Shortfall kind = Shortfall::NotDone);
bool RunIncomplete();
// The first reason given, or empty.
std::string RunIncompleteReason();
// Every reason given, in their order.
const std::vector<std::string>& RunIncompleteReasons();
// The first reason of the kind that decided NormalEndStatus(), or empty.
std::string DecidingReason();

// MarkRunIncomplete with Shortfall::Configuration: the check of kvupdate.ini
// found a problem, or start-up could not go on (the data folder named by the
// shared settings is missing).
void MarkConfigurationProblem(const std::string& why);
bool ConfigurationProblem();

// Why the fatal stop that is about to come ends the program, when the cause
// lies outside the run: another run holds the data folder's lock, or the
// configuration does not let start-up go on. Any other stop is a failure.
enum class StopCause { Failure, ConfigurationProblem, LockBusy };
void MarkStopCause(StopCause cause);

// The process's exit statuses, which administrators script against; they
// follow sysexits.h where it has a fitting number.
inline constexpr int kExitDone = 0;                // nothing failed (nothing to do included)
inline constexpr int kExitStopped = 1;             // a fatal stop
inline constexpr int kExitIncomplete = 2;          // the run ended, something was not done
inline constexpr int kExitServerUnavailable = 69;  // EX_UNAVAILABLE: unreachable, or login refused
inline constexpr int kExitLockBusy = 75;           // EX_TEMPFAIL: another run holds the data folder
inline constexpr int kExitConfiguration = 78;      // EX_CONFIG: the configuration must be fixed

// The status of a run that ended normally: a configuration problem before a
// server that could not be used before anything else not done, so that the
// status names what has to be fixed first.
int NormalEndStatus();
// The status after a fatal stop, from its StopCause.
int FatalStopStatus();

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
