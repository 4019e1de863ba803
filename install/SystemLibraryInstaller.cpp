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

void InstallSystemLibraryFiles(const AcceptedArchive& package) {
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
    if (!SelectedNamesFit(unzip, packagePath, systemFolder, outcome)) return;
    // The copies are made once every answer is in and the room is known to
    // be there, so that a refusal leaves nothing written.
    std::vector<std::string> replacedNames;
    bool anySelected = false;
    for (int32_t lIndex = 1; lIndex <= unzip.FileCount(); ++lIndex) {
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
        // Declined, not refused: the publisher's timestamp still counts.
        RecordInstalled(package);
        DeleteFinishedArchive(packagePath);
        return;
    }
    if (!SelectedSizesFit(unzip, packagePath, systemFolder, outcome)) return;
    for (const std::string& name : replacedNames)
        CopyFile(JoinPath(systemFolder, name), JoinPath(backupFolder, name));
    ExtractAndDeletePackage(unzip, package, backupFolder);
}

}  // namespace

void InstallSystemLibraries() {
    SweepTemporaryFiles(Folders().SystemFolder);
    const std::string packagePath = JoinPath(DownloadFolder(), "system.zip");
    if (!FileExists(packagePath)) return;
    const std::optional<AcceptedArchive> package = AcceptArchive(packagePath, "system");
    if (!package || ReportWhenNoRunFolder(packagePath)) return;
    InstallPackageReportingFailures(packagePath, [&] { InstallSystemLibraryFiles(*package); });
}

}  // namespace kv::mUpd
