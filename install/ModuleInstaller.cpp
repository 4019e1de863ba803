#include "install/ModuleInstaller.h"

#include <limits>
#include <string_view>

#include "install/ArchiveSignature.h"
#include "install/BackupStore.h"
#include "install/InstallSteps.h"
#include "platform/files/Files.h"
#include "platform/files/FolderRemoval.h"
#include "platform/files/Permissions.h"
#include "platform/files/TemporaryFile.h"
#include "platform/text/AsciiText.h"
#include "run/FrontEnd.h"
#include "run/ModuleTable.h"
#include "run/SharedValues.h"

namespace kv::mUpd {

namespace {

bool StartsWithIgnoringCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() &&
           EqualIgnoringAsciiCase(std::string_view(text).substr(0, prefix.size()), prefix);
}

// Selects the entry named key + ".exe" (folder and case ignored) and
// deselects every other; gives its index, or 0 when there is none. Of several
// such entries the last one is taken: extracted flat one after the other, it is
// the one that would end up in the program folder.
int32_t SelectExecutableEntry(cUnzip& zfile, const std::string& key) {
    int32_t chosen = 0;
    for (int32_t lIndex = 1; lIndex <= zfile.FileCount(); ++lIndex) {
        if (EqualIgnoringAsciiCase(zfile.Filename(lIndex), key + ".exe") &&
            !zfile.FileIsLink(lIndex))
            chosen = lIndex;
    }
    for (int32_t lIndex = 1; lIndex <= zfile.FileCount(); ++lIndex) {
        zfile.FileSelected(lIndex, lIndex == chosen);
    }
    return chosen;
}

// The module's staging folder in the program folder. Its name is fixed per
// module, so what a killed run left there is removed by the next one; it is
// removed however the installation ends.
class StagingFolder {
public:
    explicit StagingFolder(const std::string& key)
        : path_(JoinPath(Folders().ProgramFolder, ".kv-update-" + key)) {
        DiscardFolder(path_);
    }
    ~StagingFolder() { Discard(); }
    void Discard() { DiscardFolder(path_); }
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

void ReportModuleExtractionFailed(const std::string& archivePath, const std::string& exePath) {
    ShowReport("Не удалось распаковать исполняющий модуль из архива " + archivePath + CR +
                   "Архив повреждён, не читается или на диске нет места." + CR + CR +
                   ModuleKeptOutcome(exePath, archivePath),
               kUpdateTitle);
    MarkRunIncomplete("модуль " + exePath + " не обновлён: не распакован из " + archivePath);
}

void ReportNoExecutableEntry(const std::string& archivePath, const std::string& key) {
    ShowReport("В архиве " + archivePath + CR + "нет исполняющего модуля " + key + ".exe" + CR +
                   CR + "Модуль не обновлён, архив удаляется из папки обновлений.",
               kUpdateTitle);
    MarkRunIncomplete("в архиве " + archivePath + " нет " + key + ".exe");
}

// The new executable is extracted into a staging folder inside the program
// folder and renamed over the installed one in one step, after the old one
// was copied into the run folder: at no moment is the module's name missing
// or a partly written file, and a failed extraction leaves the old one as it
// was.
void InstallModuleArchive(const std::string& key, const ModuleExe& exe,
                          AcceptedArchive& archive, cUnzip& zfile) {
    const std::string& archivePath = archive.Path();
    StagingFolder staging(key);
    PrepareExtractor(zfile, archive, staging.Path());

    if (zfile.FileCount() == 0 && ListedArchiveIsUnreadable(zfile)) {
        ReportModuleExtractionFailed(archivePath, exe.path);
        return;
    }
    int32_t entry = SelectExecutableEntry(zfile, key);
    if (entry == 0) {
        ReportNoExecutableEntry(archivePath, key);
        archive.DeleteFromDownloads();
        return;
    }
    const std::string outcome = ModuleKeptOutcome(exe.path, archivePath);
    const std::string programFolder = Folders().ProgramFolder;
    if (!SelectedNamesFit(zfile, archivePath, programFolder, outcome) ||
        !SelectedSizesFit(zfile, archivePath, programFolder, outcome))
        return;
    const std::string installedFile = exe.installedName + ".exe";
    if (!TargetIsNoFolder(zfile, entry, archivePath, JoinPath(programFolder, installedFile),
                          outcome))
        return;

    bool backUp = AskBackupOf(installedFile);

    // The staging folder is ours; a refusal is the program folder's.
    try {
        CreateFolder(staging.Path());
    } catch (const FileError& error) {
        throw FileError(error.Number, error.Description, programFolder);
    }
    bool failed = zfile.Unzip();
    const std::string staged = JoinPath(staging.Path(), zfile.Filename(entry));
    if (failed || !FileExists(staged)) {
        ReportModuleExtractionFailed(archivePath, exe.path);
        return;
    }
    const std::string installedPath = ProgramFolderWithSeparator() + installedFile;
    if (FileExists(installedPath)) KeepPermissionBits(installedPath, staged);
    const std::string backupPath = JoinPath(Folders().RunBackupFolder, installedFile);
    const bool linked = backUp && PutCopyInRunFolder(installedFile);
    try {
        // Without the flushes a power cut could leave an empty executable
        // under the module's name on file systems that do not write data
        // before names.
        ReplaceFileDurably(staged, installedPath);
    } catch (const FileError&) {
        // The old file stays in use; a backup that is that same file would
        // change with it.
        if (linked) DiscardFile(backupPath);
        throw;
    }
    LogInstalled(key, installedPath, archivePath, backUp ? backupPath : "");
    staging.Discard();
    RecordInstalled(archive);
    RecordInstalledArchive(key, archivePath);
    archive.DeleteFromDownloads();
}

}  // namespace

int32_t ArchiveNumber(const std::string& fileName) {
    size_t position = fileName.find_first_of("0123456789");
    if (position == std::string::npos) return 0;
    int64_t number = 0;
    for (; position < fileName.size() && fileName[position] >= '0' && fileName[position] <= '9';
         ++position) {
        number = number * 10 + (fileName[position] - '0');
        if (number > std::numeric_limits<int32_t>::max()) return 0;
    }
    return static_cast<int32_t>(number);
}

std::string ChooseModuleArchive(const std::string& key) {
    std::string chosen;
    int32_t bestNumber = 0;
    for (const std::string& name : ListFiles(DownloadFolder(), "*.zip")) {
        if (!StartsWithIgnoringCase(name, key)) continue;
        int32_t number = ArchiveNumber(name);
        if (number > bestNumber) {
            bestNumber = number;
            chosen = name;
        }
    }
    return chosen;
}

void InstallModule(const std::string& key, cUnzip& zfile) {
    // What an interrupted run left where this one writes and deletes.
    SweepTemporaryFiles(Folders().ProgramFolder);
    SweepTemporaryFiles(DownloadFolder());
    ModuleExe exe = FindModuleExe(key);
    if (!exe.found) {
        ShowMessage("Не найден исполняющий модуль для обновлений " + exe.expectedPath, kUpdateTitle,
                    "mUpd", "Update", false, false, true, false, false, false, false);
        MarkRunIncomplete(key + ": установка пропущена, не найден исполняющий модуль " +
                          exe.expectedPath);
        return;
    }
    std::string chosen = ChooseModuleArchive(key);
    if (chosen.empty()) return;
    const std::string archivePath = JoinPath(DownloadFolder(), chosen);
    if (HeldAtInstall(key, archivePath)) return;
    std::optional<AcceptedArchive> archive = AcceptArchive(archivePath, key);
    if (!archive) return;
    try {
        InstallModuleArchive(key, exe, *archive, zfile);
    } catch (const FileError& error) {
        ReportFileError(error, ModuleKeptOutcome(exe.path, archivePath));
    } catch (const RuntimeError& error) {
        ReportLibraryError(error, archivePath, ModuleKeptOutcome(exe.path, archivePath));
    }
}

}  // namespace kv::mUpd
