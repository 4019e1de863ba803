// The beginning and the end of the run's record kvupdate.log (see
// run/RunLog.h), and the removal of a run folder that holds nothing of
// interest.
#pragma once

#include <string>

namespace kv::RunRecord {

// Opens the log in RunBackupFolder (nothing when there is none) with the
// start: the version, the options, the program, data, system and run
// folders, and the update server (never its password). Lines logged earlier
// in start-up follow it.
void Start(const std::string& argumentText);

// Writes the end with the exit status and closes the log. When no update run
// started, no message was shown and the run folder holds nothing but the log,
// removes the log and the folder, so that a start closed at once leaves no
// trace in the backup root. Gives the path of the log it leaves, or empty.
std::string End(int status, bool runStarted);

}  // namespace kv::RunRecord
