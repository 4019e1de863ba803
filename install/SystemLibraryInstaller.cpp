#include "install/SystemLibraryInstaller.h"

#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "install/ArchiveSignature.h"
#include "install/PackageInstaller.h"
#include "platform/files/FileFingerprint.h"
#include "platform/files/Files.h"
#include "platform/files/TemporaryFile.h"
#include "platform/system/DateTime.h"
#include "platform/system/FileLock.h"
#include "run/FrontEnd.h"
#include "run/RunLog.h"
#include "run/SharedValues.h"

namespace kv::mUpd {

namespace {

bool AskReplaceSystemLibrary(const std::string& name, const DateTime& existingDate,
                             const DateTime& updateDate) {
    return AskYesNo(
               std::string("Системная библиотека: ") + name + CR + "уже имеется в системе" + CR +
                   "Дата создания имеющегося в системе файла: " + GeneralDateText(existingDate) +
                   CR + "Дата создания файла-обновления: " + GeneralDateText(updateDate) + CR + CR +
                   "Перезаписать имеющийся файл?",
               "Обновления") == kResultYes;
}

// The installed copy is the entry's bytes: the same size and CRC-32 as the
// archive declares (which the extraction would check the entry against).
bool SameBytesAsEntry(const std::string& existing, cUnzip& unzip, int32_t lIndex) {
    try {
        const std::optional<FileFingerprint> print = FingerprintOf(existing);
        return print && print->size == unzip.FileSize(lIndex) &&
               print->crc32 == unzip.FileCRC(lIndex);
    } catch (const FileError&) {
        return false;
    }
}

void InstallSystemLibraryFiles(AcceptedArchive& package) {
    const std::string& packagePath = package.Path();
    const std::string backupFolder = JoinPath(Folders().RunBackupFolder, "WinSys");
    CreateFolder(backupFolder);
    const std::string systemFolder = Folders().SystemFolder;

    RepaintWhileExtracting repaint;
    cUnzip unzip(&repaint);
    PrepareExtractor(unzip, package, systemFolder);
    if (unzip.FileCount() == 0 && ListedArchiveIsUnreadable(unzip)) {
        ReportPackageExtractionFailed(packagePath, backupFolder);
        return;
    }
    const std::string outcome = PackageKeptOutcome(packagePath);
    if (!SelectedNamesFit(unzip, packagePath, systemFolder, outcome) ||
        !SelectedTargetsAreNoFolders(unzip, packagePath, systemFolder, outcome))
        return;
    DeselectLinkEntries(unzip, packagePath);
    // The copies are made once every answer is in and the room is known to
    // be there, so that a refusal leaves nothing written.
    std::vector<std::string> replacedNames;
    bool anySelected = false;
    for (int32_t lIndex = 1; lIndex <= unzip.FileCount(); ++lIndex) {
        if (unzip.FileIsLink(lIndex)) continue;
        const std::string name = unzip.Filename(lIndex);
        const std::string existing = JoinPath(systemFolder, name);
        const bool exists = FileExists(existing);
        if (exists && SameBytesAsEntry(existing, unzip, lIndex)) {
            LogLine("Системная библиотека " + existing +
                    " совпадает с файлом пакета и не заменяется");
            unzip.FileSelected(lIndex, false);
            continue;
        }
        const bool replace = !exists || AskReplaceSystemLibrary(name, LastModified(existing),
                                                                unzip.FileDate(lIndex));
        if (replace && exists) replacedNames.push_back(name);
        unzip.FileSelected(lIndex, replace);
        anySelected = anySelected || replace;
    }
    if (!anySelected) {
        // Declined, not refused: the publisher's timestamp still counts.
        RecordInstalled(package);
        RecordInstalledArchive("system", packagePath);
        package.DeleteFromDownloads();
        return;
    }
    if (!SelectedSizesFit(unzip, packagePath, systemFolder, outcome)) return;
    for (const std::string& name : replacedNames)
        CopyFile(JoinPath(systemFolder, name), JoinPath(backupFolder, name));
    ExtractAndDeletePackage(unzip, package, backupFolder);
}

// Installations with program and data folders of their own share the system
// folder: two of them installing libraries into it at once would ask about
// and back up the same files, each taking the other's half-written ones for
// the system's. The one that comes second leaves its package for a later run.
bool LockSystemFolder(const std::string& packagePath, FolderLock& lock) {
    const std::string& systemFolder = Folders().SystemFolder;
    // Start-up holds these for the whole run; a second lock of ours on the
    // same folder would only refuse us.
    if (SameFolder(systemFolder, Folders().ProgramFolder) ||
        SameFolder(systemFolder, Folders().DataFolder))
        return true;
    lock = FolderLock::TryLock(systemFolder, ".kvupdate.lock",
                               FolderLock::LockFile::WhereTheFolderCannotBeLocked);
    if (lock.Held()) return true;
    std::string text;
    if (lock.Outcome() == FileLock::State::Busy) {
        text = "Системная папка " + systemFolder + " занята:" + CR +
               "в неё сейчас устанавливает библиотеки обновление другой установки.";
    } else {
        const std::error_code error(lock.ErrorNumber(), std::generic_category());
        text = "Не удалось заблокировать системную папку " + systemFolder + CR + "Причина: " +
               error.message() + " (номер " + std::to_string(error.value()) + ")";
    }
    ShowReport(text + CR + CR + PackageKeptOutcome(packagePath), kUpdateTitle);
    MarkRunIncomplete("пакет " + packagePath + " не установлен: системная папка " + systemFolder +
                      " не заблокирована");
    return false;
}

}  // namespace

void InstallSystemLibraries() {
    SweepTemporaryFiles(Folders().SystemFolder);
    const std::string packagePath = JoinPath(DownloadFolder(), "system.zip");
    if (!FileExists(packagePath) || HeldAtInstall("system", packagePath)) return;
    std::optional<AcceptedArchive> package = AcceptArchive(packagePath, "system");
    if (!package || ReportWhenNoRunFolder(packagePath)) return;
    FolderLock systemFolderLock;
    if (!LockSystemFolder(packagePath, systemFolderLock)) return;
    InstallPackageReportingFailures(packagePath, [&] { InstallSystemLibraryFiles(*package); });
}

}  // namespace kv::mUpd
