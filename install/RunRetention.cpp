/*
 * Deletes the oldest run folders once the backup folder holds more than UpdateKeepRuns of them.
 * The names come sorted oldest first, so the candidates are the front of the list. This start's
 * own folder and those named by holds are spared without a newer one going instead, so more than
 * the configured number can remain.
 */
#include "install/RunRetention.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "install/RunRestore.h"
#include "platform/files/Files.h"
#include "platform/files/FolderRemoval.h"
#include "run/InstallState.h"
#include "run/RunLog.h"
#include "run/SharedValues.h"
#include "run/UpdateConfig.h"

namespace kv::mUpd {

void RemoveRunFoldersBeyondKeep() {
    const int keep = Config().UpdateKeepRuns;
    // Zero or a negative value turns the removal off, which also keeps the casts to size_t below
    // from seeing a negative number.
    if (keep <= 0) return;
    const std::string root = JoinPath(Folders().DataFolder, "backup");
    const std::vector<std::string> names = RunFolderNames(root);
    if (names.size() <= static_cast<std::size_t>(keep)) return;

    const InstallStateRead read = ReadInstallState(Folders().DataFolder);
    if (!read.problem.empty()) {
        // Which folders the holds keep is not known then: none is removed.
        LogLine("Старые папки резервной копии не удаляются: " + read.problem);
        return;
    }
    std::set<std::string> kept;
    if (!Folders().RunBackupFolder.empty()) kept.insert(BaseName(Folders().RunBackupFolder));
    for (const auto& [item, runs] : read.state.holdRunFolders) {
        std::size_t start = 0;
        // UpdateHolds stores two names joined by a comma. For "2026_12_26_2,2026_12_26_1" the
        // comma is at 12, the second name starts at 13, and the missing next comma becomes the
        // length 25, so start ends at 26.
        while (start <= runs.size()) {
            const std::size_t comma = std::min(runs.find(',', start), runs.size());
            kept.insert(runs.substr(start, comma - start));
            start = comma + 1;
        }
    }
    // With 7 folders and keep 5, indexes 0 and 1 are candidates; if a hold names the first, 6
    // folders remain.
    const std::size_t removable = names.size() - static_cast<std::size_t>(keep);
    for (std::size_t i = 0; i < removable; ++i) {
        if (kept.count(names[i])) continue;
        const std::string folder = JoinPath(root, names[i]);
        DiscardFolder(folder);
        if (FolderExists(folder))
            LogLine("Не удалось удалить старую папку резервной копии " + folder);
        else
            LogLine("Удалена старая папка резервной копии " + folder + " (UpdateKeepRuns=" +
                    std::to_string(keep) + ")");
    }
}

}  // namespace kv::mUpd
