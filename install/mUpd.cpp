#include "install/mUpd.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <vector>

#include "download/mUpd.h"
#include "files/Files.h"
#include "files/FolderRemoval.h"
#include "files/FreeSpace.h"
#include "files/Permissions.h"
#include "files/TemporaryFile.h"
#include "frontend/FrontEnd.h"
#include "log/RunLog.h"
#include "settings/UpdateConfig.h"
#include "shared/AsciiText.h"
#include "shared/SharedValues.h"
#include "signature/UpdateKeys.h"

namespace kv::mUpd {

namespace {

const char* const kUpdateTitle = "Обновление";

bool StartsWithIgnoringCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() &&
           EqualIgnoringAsciiCase(std::string_view(text).substr(0, prefix.size()), prefix);
}

std::string ProgramFolderWithSeparator() { return WithSeparator(Folders().ProgramFolder); }

std::string ErrorLine(const RuntimeError& error) {
    return error.Description + " (код " + std::to_string(error.Number) + ")";
}

// A failed file operation: what failed, on which file, and what it means for
// the update.
void ReportFileError(const FileError& error, const std::string& outcome) {
    ShowReport(
        "Ошибка при работе с файлом " + error.Path + CR + ErrorLine(error) + CR + CR + outcome,
        kUpdateTitle);
    MarkRunIncomplete("ошибка при работе с файлом " + error.Path + ": " + ErrorLine(error));
}

// A failure of the unzip library itself (it could not be loaded, for example).
void ReportLibraryError(const RuntimeError& error, const std::string& archivePath,
                        const std::string& outcome) {
    ShowReport(
        "Ошибка распаковки архива " + archivePath + CR + ErrorLine(error) + CR + CR + outcome,
        kUpdateTitle);
    MarkRunIncomplete("ошибка распаковки архива " + archivePath + ": " + ErrorLine(error));
}

std::string ModuleKeptOutcome(const std::string& exePath, const std::string& archivePath) {
    return "Модуль " + exePath + " не обновлён, прежняя версия оставлена на месте." + CR +
           "Архив " + archivePath + " оставлен в папке обновлений.";
}

std::string PackageKeptOutcome(const std::string& packagePath) {
    return std::string("Пакет ") + packagePath + " не установлен и оставлен в папке обновлений.";
}

// An installed file for the run's record: where it came from and where its
// old copy went (empty: there was none to keep).
void LogInstalled(const std::string& path, const std::string& archivePath,
                  const std::string& oldCopy) {
    LogLine("Установлен " + path + " из архива " + archivePath + "; прежний файл: " +
            (oldCopy.empty() ? std::string("не было") : oldCopy));
}

// Deletes an archive that is done with, and its signature file; a refusal (a
// read-only file, for example) is reported and the run goes on.
void DeleteFinishedArchive(const std::string& archivePath) {
    DiscardFile(SignaturePathOf(archivePath));
    try {
        DeleteFile(archivePath);
    } catch (const FileError& error) {
        ReportFileError(error, "Архив " + archivePath + " не удалён из папки обновлений." + CR +
                                   "Удалите его вручную, иначе при следующем обновлении он "
                                   "будет обработан снова.");
    }
}

// Why a signature check failed: one of three reasons and a line for support.
struct SignatureRefusal {
    std::string reason;
    std::string detail;
};

SignatureRefusal RefusalOf(const sig::Verification& result, const std::string& archivePath) {
    const std::string signaturePath = SignaturePathOf(archivePath);
    switch (result.verdict) {
    case sig::Verdict::SignatureMissing:
        return {"подпись не найдена", "Нет файла подписи " + signaturePath};
    case sig::Verdict::SignatureUnreadable:
        return {"подпись не совпадает",
                "Файл подписи " + signaturePath + " повреждён или не является подписью."};
    case sig::Verdict::UnknownKey:
        return {"неизвестный ключ", "Архив подписан ключом " + sig::KeyIdText(result.signedBy) +
                                        ", которого нет в UpdatePublicKey файла " +
                                        kUpdateConfigFileName + "."};
    case sig::Verdict::FileUnreadable:
        return {"подпись не совпадает", "Архив не читается."};
    case sig::Verdict::Mismatch:
    case sig::Verdict::Verified:
        break;
    }
    return {"подпись не совпадает",
            "Архив изменён после подписания или подпись сделана для другого файла."};
}

void ReportSignatureRefused(const std::string& archivePath, const SignatureRefusal& refusal,
                            const std::string& outcome) {
    ShowReport("Архив " + archivePath + " не установлен: " + refusal.reason + CR +
                   refusal.detail + CR + CR + outcome,
               kUpdateTitle);
    MarkRunIncomplete("архив " + archivePath + " не установлен: " + refusal.reason);
}

// When archives must be signed, an archive is opened only once its signature
// verifies. A refused archive goes from the download folder with its
// signature, so that a damaged or forged file is not tried again and again;
// only when the key setting itself cannot be read does it stay, as nothing
// is known against it then.
bool SignatureAccepted(const std::string& archivePath) {
    const UpdateKeys keys = ConfiguredUpdateKeys();
    if (!keys.required) return true;
    if (keys.malformed) {
        ReportSignatureRefused(archivePath,
                               {"неизвестный ключ", std::string("Ключ UpdatePublicKey в файле ") +
                                                        kUpdateConfigFileName + " не читается."},
                               "Архив оставлен в папке обновлений.");
        return false;
    }
    sig::Verification result;
    try {
        result = sig::VerifyFile(archivePath, SignaturePathOf(archivePath), keys.keys);
    } catch (const std::exception& error) {
        // The check itself could not run (the cryptography library did not
        // start, no memory): nothing is known against the archive, so it stays.
        ReportSignatureRefused(archivePath,
                               {"подпись не проверена", std::string("Проверка не выполнена: ") +
                                                            error.what()},
                               "Архив оставлен в папке обновлений.");
        return false;
    }
    if (result.verdict == sig::Verdict::Verified) return true;
    ReportSignatureRefused(archivePath, RefusalOf(result, archivePath),
                           "Архив и его подпись удаляются из папки обновлений.");
    DeleteFinishedArchive(archivePath);
    return false;
}

// Directory gives no entries both for an empty archive and for one that the
// library cannot read at all (truncated, not a ZIP file); only a test run of
// the library tells them apart. Only meaningful when FileCount is 0.
bool ListedArchiveIsUnreadable(cUnzip& unzip) {
    unzip.TestZip(true);
    bool failed = unzip.Unzip();
    unzip.TestZip(false);
    return failed;
}

// The package extractors report to nobody, but a long extraction must not
// leave the main window unpainted: each status of the library lets it repaint,
// at most ten times a second.
class RepaintWhileExtracting final : public cUnzipEvents {
public:
    void Progress(int32_t lCount, const std::string& sMsg) override {
        (void)lCount;
        (void)sMsg;
        const auto now = std::chrono::steady_clock::now();
        if (painted_ && now - lastRepaint_ < std::chrono::milliseconds(100)) return;
        painted_ = true;
        lastRepaint_ = now;
        RepaintWithoutInput();
    }

private:
    bool painted_ = false;
    std::chrono::steady_clock::time_point lastRepaint_{};
};

// A byte count as a user reads it: "512 байт", "1,5 КБ", "12,3 МБ", "2,0 ГБ",
// in tenths of the unit rounded up or down. Room needed is rounded up and room
// free down, so that an amount needed beyond what is free never reads as the
// same.
std::string SizeText(uint64_t bytes, bool roundUp) {
    if (bytes < 1024) return std::to_string(bytes) + " байт";
    const char* const units[] = {"КБ", "МБ", "ГБ", "ТБ"};
    uint64_t divisor = 1024;
    std::size_t unit = 0;
    while (unit + 1 < std::size(units) && bytes >= divisor * 1024) {
        divisor *= 1024;
        ++unit;
    }
    const uint64_t tenths = (bytes * 10 + (roundUp ? divisor - 1 : 0)) / divisor;
    return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10) + " " + units[unit];
}

// Before anything is written, every selected entry's name must fit the file
// system of the target folder: an entry it cannot hold would otherwise fail
// halfway through the extraction. Tells the user and gives false otherwise.
bool SelectedNamesFit(cUnzip& unzip, const std::string& archivePath, const std::string& folder,
                      const std::string& outcome) {
    const std::size_t longestName = LongestFileName(folder);
    for (int32_t lIndex = 1; lIndex <= unzip.FileCount(); ++lIndex) {
        if (!unzip.FileSelected(lIndex)) continue;
        const std::string name = unzip.Filename(lIndex);
        if (name.size() <= longestName && JoinPath(folder, name).size() <= kLongestPath) continue;
        ShowReport("Архив " + archivePath + CR + "содержит файл с именем длиннее, чем допускает "
                       "файловая система папки " + folder + ":" + CR + name + CR + CR + outcome,
                   kUpdateTitle);
        MarkRunIncomplete("архив " + archivePath + " не установлен: имя " + name +
                          " слишком длинное для папки " + folder);
        return false;
    }
    return true;
}

// Before anything is written, the declared sizes of the selected entries
// must fit the free space of the target's file system: a full disk halfway
// through would leave the target half updated. Tells the user and gives
// false otherwise.
bool SelectedSizesFit(cUnzip& unzip, const std::string& archivePath, const std::string& folder,
                      const std::string& outcome) {
    uint64_t needed = 0;
    for (int32_t lIndex = 1; lIndex <= unzip.FileCount(); ++lIndex) {
        if (unzip.FileSelected(lIndex))
            needed += static_cast<uint64_t>(std::max(unzip.FileSize(lIndex), 0));
    }
    const uint64_t free = FreeSpace(folder);
    if (needed <= free) return true;
    ShowReport("Недостаточно места на диске для распаковки архива " + archivePath + CR +
                   "в папку " + folder + CR + "Требуется: " + SizeText(needed, true) +
                   ", свободно: " + SizeText(free, false) + CR + CR + outcome,
               kUpdateTitle);
    MarkRunIncomplete("архив " + archivePath + " не установлен: недостаточно места в " + folder);
    return false;
}

void PrepareExtractor(cUnzip& unzip, const std::string& archivePath,
                      const std::string& unzipFolder) {
    unzip.ZipFile(archivePath);
    unzip.OverwriteExisting(true);
    unzip.UseFolderNames(false);
    unzip.UnzipFolder(unzipFolder);
    unzip.Directory();
}

// Selects the entry named key + ".exe" (folder and case ignored) and
// deselects every other; gives its index, or 0 when there is none. Of several
// such entries the last one is taken: extracted flat one after the other, it is
// the one that would end up in the program folder.
int32_t SelectExecutableEntry(cUnzip& zfile, const std::string& key) {
    int32_t chosen = 0;
    for (int32_t lIndex = 1; lIndex <= zfile.FileCount(); ++lIndex) {
        if (EqualIgnoringAsciiCase(zfile.Filename(lIndex), key + ".exe")) chosen = lIndex;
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
                          const std::string& archivePath, cUnzip& zfile) {
    StagingFolder staging(key);
    PrepareExtractor(zfile, archivePath, staging.Path());

    if (zfile.FileCount() == 0 && ListedArchiveIsUnreadable(zfile)) {
        ReportModuleExtractionFailed(archivePath, exe.path);
        return;
    }
    int32_t entry = SelectExecutableEntry(zfile, key);
    if (entry == 0) {
        ReportNoExecutableEntry(archivePath, key);
        DeleteFinishedArchive(archivePath);
        return;
    }
    const std::string outcome = ModuleKeptOutcome(exe.path, archivePath);
    const std::string programFolder = Folders().ProgramFolder;
    if (!SelectedNamesFit(zfile, archivePath, programFolder, outcome) ||
        !SelectedSizesFit(zfile, archivePath, programFolder, outcome))
        return;

    const std::string installedFile = exe.installedName + ".exe";
    bool backUp = AskBackupOf(installedFile);

    CreateFolder(staging.Path());
    bool failed = zfile.Unzip();
    const std::string staged = JoinPath(staging.Path(), zfile.Filename(entry));
    if (failed || !FileExists(staged)) {
        ReportModuleExtractionFailed(archivePath, exe.path);
        return;
    }
    const std::string installedPath = ProgramFolderWithSeparator() + installedFile;
    if (FileExists(installedPath)) KeepExecuteBits(installedPath, staged);
    if (backUp) PutCopyInRunFolder(installedFile);
    // Without the flushes a power cut could leave an empty executable under
    // the module's name on file systems that do not write data before names.
    ReplaceFileDurably(staged, installedPath);
    LogInstalled(installedPath, archivePath,
                 backUp ? JoinPath(Folders().RunBackupFolder, installedFile) : "");
    staging.Discard();
    DeleteFinishedArchive(archivePath);
}

// Package and system-library installation share the refusal without a run
// folder: what they replace could not be put aside.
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
    ShowReport("Не удалось распаковать пакет " + packagePath + CR +
                   "Пакет повреждён, не читается или на диске нет места." + CR +
                   "Файлы, которые уже были заменены, сохранены в папке резервной копии " +
                   backupFolder + CR + CR + "Пакет оставлен в папке обновлений.",
               kUpdateTitle);
    MarkRunIncomplete("пакет " + packagePath + " не распакован");
}

// Extracts the prepared selection of a package and deletes the package; a
// failed extraction keeps it. The old copy of a file is in the backup folder
// under its name when the installer put it there.
void ExtractAndDeletePackage(cUnzip& unzip, const std::string& packagePath,
                             const std::string& backupFolder) {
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
        LogInstalled(JoinPath(unzip.UnzipFolder(), name), packagePath,
                     FileExists(backup) ? backup : "");
    }
    DeleteFinishedArchive(packagePath);
}

void InstallPackageFiles(const std::string& packagePath, const std::string& subfolderName) {
    const std::string backupFolder = JoinPath(Folders().RunBackupFolder, subfolderName);
    CreateFolder(backupFolder);
    const std::string targetFolder = JoinPath(Folders().DataFolder, subfolderName);
    CreateFolder(targetFolder);

    RepaintWhileExtracting repaint;
    cUnzip unzip(&repaint);
    PrepareExtractor(unzip, packagePath, targetFolder);
    if (unzip.FileCount() == 0 && ListedArchiveIsUnreadable(unzip)) {
        ReportPackageExtractionFailed(packagePath, backupFolder);
        return;
    }
    for (int32_t lIndex = 1; lIndex <= unzip.FileCount(); ++lIndex)
        unzip.FileSelected(lIndex, true);
    const std::string outcome = PackageKeptOutcome(packagePath);
    if (!SelectedNamesFit(unzip, packagePath, targetFolder, outcome) ||
        !SelectedSizesFit(unzip, packagePath, targetFolder, outcome))
        return;
    for (int32_t lIndex = 1; lIndex <= unzip.FileCount(); ++lIndex) {
        const std::string name = unzip.Filename(lIndex);
        const std::string existing = JoinPath(targetFolder, name);
        if (FileExists(existing)) CopyFile(existing, JoinPath(backupFolder, name));
    }
    ExtractAndDeletePackage(unzip, packagePath, backupFolder);
}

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
        DeleteFinishedArchive(packagePath);
        return;
    }
    if (!SelectedSizesFit(unzip, packagePath, systemFolder, outcome)) return;
    for (const std::string& name : replacedNames)
        CopyFile(JoinPath(systemFolder, name), JoinPath(backupFolder, name));
    ExtractAndDeletePackage(unzip, packagePath, backupFolder);
}

// Runs one package installation and turns a failed file operation or library
// call into its message, so that the run goes on with its next item.
template <typename Install>
void InstallPackageReportingFailures(const std::string& packagePath, Install install) {
    try {
        install();
    } catch (const FileError& error) {
        ReportFileError(error, PackageKeptOutcome(packagePath));
    } catch (const RuntimeError& error) {
        ReportLibraryError(error, packagePath, PackageKeptOutcome(packagePath));
    }
}

}  // namespace

bool AskBackupOf(const std::string& fileName) {
    const std::string path = ProgramFolderWithSeparator() + fileName;
    if (!FileExists(path)) {
        int32_t answer = AskYesNo("Для файла - " + path + CR +
                                      "невозможно сделать резервную копию, файл не найден по "
                                      "указанному пути" +
                                      CR + CR + "Продожить обновление?",
                                  kUpdateTitle);
        if (answer == kResultNo) throw FatalStop();
        return false;
    }
    if (!FolderExists(Folders().RunBackupFolder)) {
        ShowReport("Папка резервной копии " + Folders().RunBackupFolder + CR + "не обнаружена! " +
                       CR + CR + "обновление системы остановлено!",
                   kUpdateTitle);
        throw FatalStop();
    }
    return true;
}

void PutCopyInRunFolder(const std::string& fileName) {
    const std::string target = JoinPath(Folders().RunBackupFolder, fileName);
    // An earlier backup of the same name in this run stays as it is.
    if (FileExists(target)) throw FileError(EEXIST, std::strerror(EEXIST), target);
    // The old file itself goes on under its second name once the new one
    // takes its place: no room is needed for a copy where a link can be made.
    LinkOrCopyFile(ProgramFolderWithSeparator() + fileName, target);
    FlushFolder(Folders().RunBackupFolder);
}

void BackupFile(const std::string& fileName) {
    if (!AskBackupOf(fileName)) return;
    MoveFile(ProgramFolderWithSeparator() + fileName,
             JoinPath(Folders().RunBackupFolder, fileName));
}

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
    if (!SignatureAccepted(archivePath)) return;
    try {
        InstallModuleArchive(key, exe, archivePath, zfile);
    } catch (const FileError& error) {
        ReportFileError(error, ModuleKeptOutcome(exe.path, archivePath));
    } catch (const RuntimeError& error) {
        ReportLibraryError(error, archivePath, ModuleKeptOutcome(exe.path, archivePath));
    }
}

void InstallPackage(const std::string& packageName, const std::string& subfolderName) {
    // Also without a package: what an interrupted extraction left goes at
    // this folder's next turn.
    SweepTemporaryFiles(JoinPath(Folders().DataFolder, subfolderName));
    const std::string packagePath = JoinPath(DownloadFolder(), packageName);
    if (!FileExists(packagePath) || !SignatureAccepted(packagePath) ||
        ReportWhenNoRunFolder(packagePath))
        return;
    InstallPackageReportingFailures(packagePath,
                                    [&] { InstallPackageFiles(packagePath, subfolderName); });
}

void InstallSystemLibraries() {
    SweepTemporaryFiles(Folders().SystemFolder);
    const std::string packagePath = JoinPath(DownloadFolder(), "system.zip");
    if (!FileExists(packagePath) || !SignatureAccepted(packagePath) ||
        ReportWhenNoRunFolder(packagePath))
        return;
    InstallPackageReportingFailures(packagePath, [&] { InstallSystemLibraryFiles(packagePath); });
}

}  // namespace kv::mUpd
