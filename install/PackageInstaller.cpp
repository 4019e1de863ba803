/*
 * Installs one package archive from the download folder into a subfolder of the data folder.
 * InstallPackage decides whether the archive may be installed, InstallPackageFiles checks its
 * entries and copies the files they would replace into the run's backup folder, and
 * ExtractAndDeletePackage extracts, logs, records and finally deletes the archive. The extractor's
 * selection is the state these steps share: backup and logging both skip an entry that is not
 * selected. Backups must be complete before extraction starts, because extraction overwrites the
 * originals.
 */
#include "install/PackageInstaller.h"

#include <chrono>

#include "install/ArchiveSignature.h"
#include "platform/files/Files.h"
#include "platform/files/TemporaryFile.h"
#include "run/FrontEnd.h"
#include "run/InstallState.h"
#include "run/SharedValues.h"

namespace kv::mUpd {

namespace {

void InstallPackageFiles(AcceptedArchive& package, const std::string& subfolderName) {
    const std::string& packagePath = package.Path();
    const std::string backupFolder = JoinPath(Folders().RunBackupFolder, subfolderName);
    CreateFolder(backupFolder);
    const std::string targetFolder = JoinPath(Folders().DataFolder, subfolderName);
    CreateFolder(targetFolder);

    // Declared before the extractor, which is given its address, so that it is destroyed after it.
    RepaintWhileExtracting repaint;
    cUnzip unzip(&repaint);
    PrepareExtractor(unzip, package, targetFolder);
    // A count of zero alone is no failure: an archive that lists no entries but is readable goes
    // on, and the loops below do nothing.
    if (unzip.FileCount() == 0 && ListedArchiveIsUnreadable(unzip)) {
        ReportPackageExtractionFailed(packagePath, backupFolder);
        return;
    }
    // Entries are numbered from 1. All are selected first, and the steps below narrow the
    // selection.
    for (int32_t lIndex = 1; lIndex <= unzip.FileCount(); ++lIndex)
        unzip.FileSelected(lIndex, true);
    const std::string outcome = PackageKeptOutcome(packagePath);
    // These checks come before the first backup copy and before extraction, so a refusal leaves
    // the installed files as they were.
    if (!SelectedNamesFit(unzip, packagePath, targetFolder, outcome) ||
        !SelectedSizesFit(unzip, packagePath, targetFolder, outcome) ||
        !SelectedTargetsAreNoFolders(unzip, packagePath, targetFolder, outcome))
        return;
    // Must precede the backup loop: a deselected link is then neither backed up nor logged as
    // installed.
    DeselectLinkEntries(unzip, packagePath);
    for (int32_t lIndex = 1; lIndex <= unzip.FileCount(); ++lIndex) {
        if (!unzip.FileSelected(lIndex)) continue;
        const std::string name = unzip.Filename(lIndex);
        const std::string existing = JoinPath(targetFolder, name);
        // A name with no file yet gets no backup, and ExtractAndDeletePackage later takes that
        // absence to mean that the file is new.
        if (FileExists(existing)) CopyFile(existing, JoinPath(backupFolder, name));
    }
    ExtractAndDeletePackage(unzip, package, backupFolder);
}

}  // namespace

void RepaintWhileExtracting::Progress(int32_t lCount, const std::string& sMsg) {
    (void)lCount;
    (void)sMsg;
    const auto now = std::chrono::steady_clock::now();
    // painted_ lets the first status through whatever the clock reads. Statuses at 0, 40, 100 and
    // 130 ms repaint at 0 and 100.
    if (painted_ && now - lastRepaint_ < std::chrono::milliseconds(100)) return;
    painted_ = true;
    lastRepaint_ = now;
    RepaintWithoutInput();
}

bool ReportWhenNoRunFolder(const std::string& packagePath) {
    if (!Folders().RunBackupFolder.empty()) return false;
    ShowReport(std::string("Папка резервной копии не создана!") + CR + CR +
                   PackageKeptOutcome(packagePath),
               kUpdateTitle);
    MarkRunIncomplete("пакет " + packagePath + " не установлен: нет папки резервной копии");
    return true;
}

void ReportPackageExtractionFailed(const std::string& packagePath,
                                   const std::string& backupFolder) {
    // Extraction can fail after some files were replaced, so the message names the folder with
    // their old copies.
    ShowReport("Не удалось распаковать пакет " + packagePath + CR +
                   "Пакет повреждён, не читается или на диске нет места." + CR +
                   "Файлы, которые уже были заменены, сохранены в папке резервной копии " +
                   backupFolder + CR + CR + "Пакет оставлен в папке обновлений.",
               kUpdateTitle);
    MarkRunIncomplete("пакет " + packagePath + " не распакован");
}

void ExtractAndDeletePackage(cUnzip& unzip, AcceptedArchive& package,
                             const std::string& backupFolder) {
    const std::string& packagePath = package.Path();
    // Unzip returns true on failure; the return then skips the records and the deletion, so the
    // package stays.
    if (unzip.Unzip()) {
        ReportPackageExtractionFailed(packagePath, backupFolder);
        return;
    }
    // The library flushes only the files it replaces; the new ones must be on
    // the disk too before the package they came from is gone.
    FlushFileSystemOf(unzip.UnzipFolder());
    for (int32_t lIndex = 1; lIndex <= unzip.FileCount(); ++lIndex) {
        if (!unzip.FileSelected(lIndex)) continue;
        const std::string name = unzip.Filename(lIndex);
        const std::string backup = JoinPath(backupFolder, name);
        LogInstalled(PackageItem(BaseName(packagePath)), JoinPath(unzip.UnzipFolder(), name),
                     packagePath, FileExists(backup) ? backup : "");
    }
    // Recorded while the archive still exists; an exception here leaves it in the download folder.
    RecordInstalled(package);
    RecordInstalledArchive(PackageItem(BaseName(packagePath)), packagePath);
    package.DeleteFromDownloads();
}

void InstallPackage(const std::string& packageName, const std::string& subfolderName) {
    // Also without a package: what an interrupted extraction left goes at
    // this folder's next turn.
    SweepTemporaryFiles(JoinPath(Folders().DataFolder, subfolderName));
    const std::string packagePath = JoinPath(DownloadFolder(), packageName);
    if (!FileExists(packagePath) || HeldAtInstall(PackageItem(packageName), packagePath)) return;
    std::optional<AcceptedArchive> package = AcceptArchive(packagePath, PackageItem(packageName));
    // The run folder is checked only for an accepted package, so a refused one does not also bring
    // up the message about the missing folder.
    if (!package || ReportWhenNoRunFolder(packagePath)) return;
    InstallPackageReportingFailures(packagePath,
                                    [&] { InstallPackageFiles(*package, subfolderName); });
}

}  // namespace kv::mUpd
