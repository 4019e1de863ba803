#include "install/RunRestore.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <tuple>

#include "install/InstallRecord.h"
#include "install/InstallSteps.h"
#include "platform/files/FileFingerprint.h"
#include "platform/files/Files.h"
#include "platform/files/TemporaryFile.h"
#include "run/FrontEnd.h"
#include "run/InstallState.h"
#include "run/ModuleTable.h"
#include "run/RunLog.h"
#include "run/SharedValues.h"

namespace kv::mUpd {

namespace {

constexpr const char* kRestoreTitle = "Восстановление";

std::optional<std::tuple<int, int, int, int>> RunFolderKey(const std::string& name) {
    int year = 0, month = 0, day = 0, number = 0;
    char end = 0;
    if (name.size() < 12 || name[4] != '_' || name[7] != '_' || name[10] != '_') return std::nullopt;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (i == 4 || i == 7 || i == 10) continue;
        if (name[i] < '0' || name[i] > '9') return std::nullopt;
    }
    if (name[11] == '0') return std::nullopt;
    if (std::sscanf(name.c_str(), "%4d_%2d_%2d_%9d%c", &year, &month, &day, &number, &end) != 4)
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > 31 || number < 1) return std::nullopt;
    return std::tuple{year, month, day, number};
}

std::string BackupRootFolder() { return JoinPath(Folders().DataFolder, "backup"); }

std::string CurrentRunName() {
    return Folders().RunBackupFolder.empty() ? std::string() : BaseName(Folders().RunBackupFolder);
}

// "2026_12_26_1" -> "26.12.2026".
std::string RunDateText(const std::string& name) {
    return name.substr(8, 2) + "." + name.substr(5, 2) + "." + name.substr(0, 4);
}

// Where a file of the item is kept in a run folder, as the installers keep it.
std::string BackupSubfolder(const std::string& item) {
    if (item == "templates") return "Шаблоны";
    if (item == "base_db") return "DB";
    if (item == "system") return "WinSys";
    return {};
}

// One file to put back: what the run found there (the old copy, or none)
// and what it left.
struct RestorePlan {
    std::string item;
    std::string target;
    std::string oldCopy;  // empty: the run added the file
    std::optional<FileFingerprint> left;
    bool leftKnown = true;
    bool changedSince = false;
};

// The folder an item's files are installed into, and the one of the run
// folder that keeps their old copies; empty for an item the installers do
// not know.
std::pair<std::string, std::string> FoldersOfItem(const std::string& item,
                                                  const std::string& runFolder) {
    const FolderValues& folders = Folders();
    for (const ModuleEntry& module : ModuleTable()) {
        if (item == module.key) return {folders.ProgramFolder, runFolder};
    }
    const std::string subfolder = BackupSubfolder(item);
    if (subfolder.empty()) return {};
    // The packages' folders in the data folder have the names of their
    // places in a run folder; the system libraries' is the system folder.
    return {item == "system" ? folders.SystemFolder : JoinPath(folders.DataFolder, subfolder),
            JoinPath(runFolder, subfolder)};
}

bool IsPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\") == std::string::npos;
}

// The record lies in the data folder, which others may write: a line is
// followed only when it names a file directly in the folder its item is
// installed into, and an old copy of the same name in the run folder's place
// for that item. Anything else would let a forged record put back or remove
// any file the user may write.
bool RecordStaysInItsFolders(const FileRecord& record, const std::string& runFolder) {
    const auto [installFolder, copyFolder] = FoldersOfItem(record.item, runFolder);
    if (installFolder.empty()) return false;
    const std::string name = BaseName(record.target);
    if (!IsPlainFileName(name) || record.target != JoinPath(installFolder, name)) return false;
    return record.oldCopy.empty() || record.oldCopy == JoinPath(copyFolder, name);
}

// A target written twice by the run (two entries of one name) had its own
// file before the first and the last one's bytes after.
std::vector<RestorePlan> PlansOf(const RunRecordContents& contents, const std::string& runFolder) {
    std::vector<RestorePlan> plans;
    std::map<std::string, std::size_t> byTarget;
    for (const FileRecord& record : contents.files) {
        if (!RecordStaysInItsFolders(record, runFolder)) {
            LogLine("Запись о файле " + record.target + " не выполняется: она называет файл вне "
                    "папок, в которые устанавливаются обновления");
            continue;
        }
        const auto known = byTarget.find(record.target);
        if (known == byTarget.end()) {
            byTarget[record.target] = plans.size();
            plans.push_back({record.item, record.target, record.oldCopy, record.left,
                             record.leftKnown, false});
            continue;
        }
        RestorePlan& plan = plans[known->second];
        plan.left = record.left;
        plan.leftKnown = plan.leftKnown && record.leftKnown;
    }
    return plans;
}

std::optional<std::string> ReadRunRecord(const std::string& runFolder) {
    try {
        return ReadWholeFile(JoinPath(runFolder, kRunLogName));
    } catch (const FileError&) {
        return std::nullopt;
    }
}

// The newest run before this start whose record lists files.
std::string NewestRunWithFiles() {
    std::vector<std::string> names = RunFolderNames(BackupRootFolder());
    const std::string current = CurrentRunName();
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        if (*name == current) continue;
        const std::optional<std::string> log = ReadRunRecord(JoinPath(BackupRootFolder(), *name));
        if (log && !ParseRunRecord(*log).files.empty()) return *name;
    }
    return {};
}

void ReportNotRestored(const std::string& text, const std::string& why) {
    ShowReport(text, kRestoreTitle);
    MarkRunIncomplete(why);
}

std::string ListOf(const std::vector<std::string>& paths) {
    std::string text;
    for (const std::string& path : paths) text += std::string(CR) + path;
    return text;
}

// Puts the old copy back in the target's place (or removes a file the run
// added), keeping what is there now in this start's run folder; the record
// of both. False when it failed (reported).
bool PutBack(const RestorePlan& plan, const std::string& runName) {
    const std::string keepFolder = JoinPath(Folders().RunBackupFolder, BackupSubfolder(plan.item));
    const std::string targetFolder = ParentFolder(plan.target);
    std::string staged;
    try {
        CreateFolder(keepFolder);
        std::string keep;
        if (FileExists(plan.target)) {
            keep = JoinPath(keepFolder, BaseName(plan.target));
            if (FileExists(keep)) throw FileError(EEXIST, std::strerror(EEXIST), keep);
        }
        if (!plan.oldCopy.empty()) {
            // Complete with its mode and date under a temporary name, then
            // renamed over the target in one step.
            staged = JoinPath(targetFolder, NewTemporaryName());
            CopyFile(plan.oldCopy, staged);
            CopyModeAndTimes(plan.oldCopy, staged);
            if (!keep.empty()) LinkOrCopyFile(plan.target, keep);
            ReplaceFileDurably(staged, plan.target);
            staged.clear();
            LogLine("Восстановлен " + plan.target + " из " + plan.oldCopy + "; прежний файл: " +
                    (keep.empty() ? std::string("не было") : keep));
        } else {
            if (!keep.empty()) MoveFile(plan.target, keep);
            LogLine("Удалён " + plan.target + ", добавленный обновлением " + runName +
                    "; прежний файл: " + (keep.empty() ? std::string("не было") : keep));
        }
        FileRecord record{plan.item, plan.target, keep, std::nullopt, true};
        try {
            record.left = FingerprintOf(plan.target);
        } catch (const FileError&) {
            record.leftKnown = false;
        }
        LogLine(FileRecordLine(record));
        return true;
    } catch (const FileError& error) {
        if (!staged.empty()) DiscardFile(staged);
        ReportFileError(error, "Файл " + plan.target + " не восстановлен.");
        return false;
    }
}

// The archives of the items put back are held; holds that the restored run
// made itself (it was a restore) are lifted, so that undoing a restore
// undoes its holds too.
void UpdateHolds(const RunRecordContents& contents, const std::set<std::string>& restoredItems,
                 const std::string& runName) {
    std::vector<ArchiveRecord> made;
    std::vector<ArchiveRecord> lifted;
    StoreInstallState(Folders().DataFolder, [&](InstallState& state) {
        for (const ArchiveRecord& hold : contents.holds) {
            if (!restoredItems.count(hold.item)) continue;
            const auto current = state.holds.find(hold.item);
            if (current == state.holds.end() || !SameArchive(current->second, hold.archive))
                continue;
            state.holds.erase(current);
            state.holdRunFolders.erase(hold.item);
            lifted.push_back(hold);
        }
        for (const ArchiveRecord& archive : contents.archives) {
            if (!restoredItems.count(archive.item)) continue;
            state.holds[archive.item] = archive.archive;
            state.holdRunFolders[archive.item] = CurrentRunName() + "," + runName;
            made.push_back(archive);
        }
    });
    for (const ArchiveRecord& hold : lifted)
        LogLine("Снята задержка " + hold.item + ": архив " + hold.archive.archiveName +
                " снова может быть установлен");
    for (const ArchiveRecord& hold : made) {
        LogLine("Задержан " + hold.item + ": архив " + hold.archive.archiveName + " (" +
                std::to_string(hold.archive.size) + " байт" +
                (hold.archive.serverDate.empty() ? std::string()
                                                 : ", дата на сервере " + hold.archive.serverDate) +
                ") не будет установлен снова, более новый будет");
        LogLine(HoldRecordLine(hold));
    }
}

}  // namespace

bool IsRunFolderName(const std::string& name) { return RunFolderKey(name).has_value(); }

std::vector<std::string> RunFolderNames(const std::string& backupRoot) {
    std::vector<std::string> names;
    std::error_code error;
    // Through UTF-8 both ways: a narrow path is the ANSI code page's on Windows.
    const std::filesystem::path root(std::u8string(backupRoot.begin(), backupRoot.end()));
    for (const auto& entry : std::filesystem::directory_iterator(root, error)) {
        const std::u8string utf8 = entry.path().filename().u8string();
        const std::string name(utf8.begin(), utf8.end());
        std::error_code kindError;
        if (IsRunFolderName(name) && entry.is_directory(kindError) && !entry.is_symlink(kindError))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return *RunFolderKey(a) < *RunFolderKey(b);
    });
    return names;
}

void RestoreRun(const std::string& requested, const std::string& optionAsTyped) {
    LogLine("Восстановление: " + (requested.empty() ? std::string("последнего обновления")
                                                    : "обновления " + requested));
    if (Folders().RunBackupFolder.empty()) {
        ReportNotRestored(std::string("Папка резервной копии не создана!") + CR + CR +
                              "Восстановление не выполнено: заменяемые файлы некуда сохранить.",
                          "восстановление не выполнено: нет папки резервной копии");
        return;
    }
    std::string runName = requested;
    if (!requested.empty() &&
        (!IsRunFolderName(requested) || requested == CurrentRunName() ||
         !FolderExists(JoinPath(BackupRootFolder(), requested)))) {
        // The option's own message, without a title, as for any unknown option.
        ShowReport("Заданныый параметр командной строки - '/" + optionAsTyped + " не опознан!");
        MarkRunIncomplete("нет папки резервной копии " + requested);
        return;
    }
    if (runName.empty()) runName = NewestRunWithFiles();
    if (runName.empty()) {
        ReportNotRestored("В папке " + BackupRootFolder() +
                              " нет обновления, которое можно отменить: ни одна запись "
                              "kvupdate.log не называет заменённых файлов.",
                          "нет обновления для восстановления");
        return;
    }
    const std::string runFolder = JoinPath(BackupRootFolder(), runName);
    const std::optional<std::string> log = ReadRunRecord(runFolder);
    const RunRecordContents contents = log ? ParseRunRecord(*log) : RunRecordContents{};
    std::vector<RestorePlan> plans = PlansOf(contents, runFolder);
    if (plans.empty()) {
        ReportNotRestored("Обновление " + runName + " от " + RunDateText(runName) +
                              " нельзя восстановить: " +
                              (log ? "в его записи " + JoinPath(runFolder, kRunLogName) +
                                         " нет заменённых файлов."
                                   : "нет его записи " + JoinPath(runFolder, kRunLogName) + "."),
                          "обновление " + runName + " не восстановлено: нет записи о файлах");
        return;
    }

    std::vector<RestorePlan> toDo;
    std::vector<std::string> changed;
    std::vector<std::string> withoutCopy;
    for (RestorePlan& plan : plans) {
        try {
            const std::optional<FileFingerprint> now = FingerprintOf(plan.target);
            if (!plan.oldCopy.empty() && !FileExists(plan.oldCopy)) {
                withoutCopy.push_back(plan.target);
                continue;
            }
            const std::optional<FileFingerprint> before =
                plan.oldCopy.empty() ? std::nullopt : FingerprintOf(plan.oldCopy);
            if (now == before) continue;  // already as it was before the run
            plan.changedSince = !plan.leftKnown || now != plan.left;
        } catch (const FileError& error) {
            ReportFileError(error, "Файл " + plan.target + " не восстанавливается.");
            continue;
        }
        if (plan.changedSince) changed.push_back(plan.target);
        toDo.push_back(plan);
    }
    if (!withoutCopy.empty())
        MarkRunIncomplete("нет резервной копии для " + std::to_string(withoutCopy.size()) +
                          " файлов обновления " + runName);
    if (toDo.empty()) {
        ShowReport("Обновление " + runName + " от " + RunDateText(runName) +
                       ": восстанавливать нечего, файлы уже такие, как были до него." +
                       (withoutCopy.empty() ? std::string()
                                            : std::string(CR) + CR +
                                                  "Нет резервной копии, не восстанавливаются:" +
                                                  ListOf(withoutCopy)),
                   kRestoreTitle);
        return;
    }

    std::string question = "Восстановить файлы, заменённые обновлением " + runName + " от " +
                           RunDateText(runName) + "?" + CR +
                           "Файлов к восстановлению: " + std::to_string(toDo.size());
    if (!withoutCopy.empty())
        question += std::string(CR) + CR + "Нет резервной копии, не восстанавливаются:" +
                    ListOf(withoutCopy);
    if (!changed.empty())
        question += std::string(CR) + CR + "Изменены после этого обновления:" + ListOf(changed) +
                    CR + CR +
                    "Да - восстановить и их, Нет - оставить их как есть, Отмена - ничего не "
                    "восстанавливать.";
    bool overwriteChanged = false;
    if (Options().Silent) {
        // Nobody to ask: what was changed since is never overwritten unseen.
        LogLine("Вопрос о восстановлении не задан (Silent): ответ «Да»" +
                std::string(changed.empty() ? "" : ", изменённые после обновления файлы остаются"));
    } else {
        const int32_t answer =
            changed.empty()
                ? AskYesNo(question, kRestoreTitle)
                : ShowMessage(question, kRestoreTitle, "", "", true, false, false, true, false,
                              true, false);
        if (answer == kResultYes) {
            overwriteChanged = true;
        } else if (answer != kResultNo || changed.empty()) {
            LogLine("Восстановление отменено: ничего не изменено");
            return;
        }
    }

    std::set<std::string> restoredItems;
    int restored = 0;
    int left = 0;
    for (const RestorePlan& plan : toDo) {
        if (plan.changedSince && !overwriteChanged) {
            LogLine("Оставлен " + plan.target + ": изменён после обновления " + runName);
            ++left;
            continue;
        }
        if (!PutBack(plan, runName)) continue;
        ++restored;
        if (!plan.item.empty()) restoredItems.insert(plan.item);
    }
    if (left > 0 && Options().Silent)
        MarkRunIncomplete("не восстановлено файлов, изменённых после обновления " + runName + ": " +
                          std::to_string(left));
    UpdateHolds(contents, restoredItems, runName);
    FlushFileSystemOf(Folders().RunBackupFolder);
    LogLine("Восстановление обновления " + runName + " закончено: восстановлено файлов " +
            std::to_string(restored) + ", оставлено " + std::to_string(left));
}

}  // namespace kv::mUpd
