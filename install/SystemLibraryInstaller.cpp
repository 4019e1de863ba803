#include "install/SystemLibraryInstaller.h"

#include <string>
#include <vector>

#include "install/ArchiveSignature.h"
#include "install/PackageInstaller.h"
#include "platform/files/Files.h"
#include "platform/files/TemporaryFile.h"
#include "platform/system/DateTime.h"
#include "run/FrontEnd.h"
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

void InstallSystemLibraryFiles(const std::string& packagePath) {
    const std::string backupFolder = JoinPath(Folders().RunBackupFolder, "WinSys");
    CreateFolder(backupFolder);
    const std::string systemFolder = Folders().SystemFolder;

    RepaintWhileExtracting repaint;
    cUnzip unzip(&repaint);
    PrepareExtractor(unzip, packagePath, systemFolder);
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
        const bool replace = !exists || AskReplaceSystemLibrary(name, LastModified(existing),
                                                                unzip.FileDate(lIndex));
        if (replace && exists) replacedNames.push_back(name);
        unzip.FileSelected(lIndex, replace);
        anySelected = anySelected || replace;
    }
    if (!anySelected) {
        DeleteFinishedArchive(packagePath);
        return;
    }
    if (!SelectedSizesFit(unzip, packagePath, systemFolder, outcome)) return;
    for (const std::string& name : replacedNames)
        CopyFile(JoinPath(systemFolder, name), JoinPath(backupFolder, name));
    ExtractAndDeletePackage(unzip, packagePath, backupFolder);
}

}  // namespace

void InstallSystemLibraries() {
    SweepTemporaryFiles(Folders().SystemFolder);
    const std::string packagePath = JoinPath(DownloadFolder(), "system.zip");
    if (!FileExists(packagePath) || !SignatureAccepted(packagePath) ||
        ReportWhenNoRunFolder(packagePath))
        return;
    InstallPackageReportingFailures(packagePath, [&] { InstallSystemLibraryFiles(packagePath); });
}

}  // namespace kv::mUpd
