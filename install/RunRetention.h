// mUpd: UpdateKeepRuns: the oldest run folders beyond the number kept are
// removed after a run.
#pragma once

namespace kv::mUpd {

// With UpdateKeepRuns=N, removes the run folders of the backup root older
// than the newest N, but never this start's own and never one that a hold of
// the state file names (the restore that made it and the run it put back).
// Without the key nothing is removed. Each removal goes into the run's record.
void RemoveRunFoldersBeyondKeep();

}  // namespace kv::mUpd
