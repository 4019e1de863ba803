// mUpd: /Restore: a run put back from its record. The files the run
// installed get their backed-up copies back, the files it added where there
// was none are removed, and what that replaces goes into this start's own run
// folder with its own record, so that a restore is undone the same way. The
// archives the run installed are held (state file) so that the next update
// does not install them again.
#pragma once

#include <string>
#include <vector>

namespace kv::mUpd {

// True for a run folder's name: year_month_day_N ("2026_12_26_1").
bool IsRunFolderName(const std::string& name);

// The run folders in the backup root, oldest first (by date, then number).
std::vector<std::string> RunFolderNames(const std::string& backupRoot);

// Puts back the named run (empty: the newest run before this start whose
// record lists files it replaced), after one question (none with Silent:
// then files changed since the run are left). A name that is no run folder is
// reported as an unknown command-line option; `optionAsTyped` is that option.
// Every failure is reported and marks the run incomplete.
void RestoreRun(const std::string& runName, const std::string& optionAsTyped);

}  // namespace kv::mUpd
