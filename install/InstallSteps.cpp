#include "install/InstallSteps.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "install/ArchiveSignature.h"
#include "install/InstallRecord.h"
#include "platform/files/CheckedFile.h"
#include "platform/files/FileFingerprint.h"
#include "platform/files/FsPath.h"
#include "platform/files/Files.h"
#include "platform/files/FreeSpace.h"
#include "run/FrontEnd.h"
#include "run/InstallState.h"
#include "run/RunLog.h"
#include "run/SharedValues.h"
#include "run/UpdateConfig.h"
#include "signature/UpdateKeys.h"

namespace kv::mUpd {

namespace {

std::string ErrorLine(const RuntimeError& error) {
    return error.Description + " (код " + std::to_string(error.Number) + ")";
}

}  // namespace

std::string ProgramFolderWithSeparator() { return WithSeparator(Folders().ProgramFolder); }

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
void LogInstalled(const std::string& item, const std::string& path,
                  const std::string& archivePath, const std::string& oldCopy) {
    LogLine("Установлен " + path + " из архива " + archivePath + "; прежний файл: " +
            (oldCopy.empty() ? std::string("не было") : oldCopy));
    FileRecord record{item, path, oldCopy, std::nullopt, true};
    try {
        record.left = FingerprintOf(path);
    } catch (const FileError&) {
        record.leftKnown = false;
    }
    LogLine(FileRecordLine(record));
}

namespace {

int64_t SizeOrUnknown(const std::string& path) {
    std::error_code error;
    const auto bytes = std::filesystem::file_size(FsPath(path), error);
    return error ? -1 : static_cast<int64_t>(bytes);
}

// What is known of an archive in the download folder: its name and size, and
// the server date when the download noted it for this very file.
InstalledArchive ArchiveInDownloads(const InstallState& state, const std::string& item,
                                    const std::string& archivePath) {
    InstalledArchive archive;
    archive.archiveName = BaseName(archivePath);
    archive.size = SizeOrUnknown(archivePath);
    const auto noted = state.downloaded.find(item);
    if (noted != state.downloaded.end() && noted->second.archiveName == archive.archiveName &&
        noted->second.size == archive.size) {
        archive.serverDate = noted->second.serverDate;
        archive.signatureTimestamp = noted->second.signatureTimestamp;
    }
    return archive;
}

std::string ArchiveDescription(const InstalledArchive& archive) {
    std::string text = archive.archiveName + ", " +
                       (archive.size < 0 ? std::string("размер не известен")
                                         : std::to_string(archive.size) + " байт");
    if (!archive.serverDate.empty()) text += ", дата на сервере " + archive.serverDate;
    return text;
}

}  // namespace

void RecordInstalledArchive(const std::string& item, const std::string& archivePath) {
    InstalledArchive archive;
    StoreInstallState(Folders().DataFolder, [&](InstallState& state) {
        archive = ArchiveInDownloads(state, item, archivePath);
        const auto before = state.installed.find(item);
        // The signature check may have noted the timestamp of this very
        // archive already.
        if (archive.signatureTimestamp < 0 && before != state.installed.end() &&
            before->second.archiveName == archive.archiveName)
            archive.signatureTimestamp = before->second.signatureTimestamp;
        state.installed[item] = archive;
        state.downloaded.erase(item);
        state.holds.erase(item);
        state.holdRunFolders.erase(item);
    });
    if (archive.archiveName.empty()) archive.archiveName = BaseName(archivePath);
    LogLine(ArchiveRecordLine({item, archive}));
}

bool HeldAtInstall(const std::string& item, const std::string& archivePath) {
    if (HeldByConfig(item)) {
        LogLine(item + ": архив " + archivePath +
                " не устанавливается: задержан ключом UpdateHold");
        return true;
    }
    const InstallState state = CurrentInstallState(Folders().DataFolder);
    const auto hold = state.holds.find(item);
    if (hold == state.holds.end()) return false;
    const InstalledArchive candidate = ArchiveInDownloads(state, item, archivePath);
    if (!SameArchive(hold->second, candidate)) return false;
    LogLine(item + ": архив " + archivePath + " не устанавливается: задержан после восстановления (" +
            ArchiveDescription(hold->second) + ")");
    return true;
}

// Deletes an archive that is done with, and its signature file; a refusal (a
// read-only file, for example) is reported and the run goes on.
void DeleteFinishedArchive(const std::string& archivePath, int heldFd) {
    DiscardFile(SignaturePathOf(archivePath));
    try {
        if (heldFd < 0)
            DeleteFile(archivePath);
        else if (!DeleteCheckedFile(heldFd, archivePath))
            LogLine("Архив " + archivePath + " не удалён: под его именем теперь другой файл, "
                    "он будет проверен при следующем обновлении");
    } catch (const FileError& error) {
        ReportFileError(error, "Архив " + archivePath + " не удалён из папки обновлений." + CR +
                                   "Удалите его вручную, иначе при следующем обновлении он "
                                   "будет обработан снова.");
    }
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
        if (unzip.FileSelected(lIndex)) needed += unzip.FileSize64(lIndex);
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

void DeselectLinkEntries(cUnzip& unzip, const std::string& archivePath) {
    std::string lines;
    for (int32_t lIndex = 1; lIndex <= unzip.FileCount(); ++lIndex) {
        if (!unzip.FileIsLink(lIndex) || !unzip.FileSelected(lIndex)) continue;
        unzip.FileSelected(lIndex, false);
        const std::string name =
            cUnzip::EntryPath(unzip.FileDirectory(lIndex), unzip.Filename(lIndex));
        lines += std::string(CR) + "ссылка не создаётся: " + name;
        LogLine("архив " + archivePath + ": ссылка не создаётся: " + name);
    }
    if (lines.empty()) return;
    ShowReport("Архив " + archivePath + lines + CR + CR + "Остальные файлы архива установлены.",
               kUpdateTitle);
    MarkRunIncomplete("архив " + archivePath + " содержит ссылки, они не созданы");
}

bool TargetIsNoFolder(cUnzip& unzip, int32_t lIndex, const std::string& archivePath,
                      const std::string& target, const std::string& outcome) {
    if (!FolderExists(target)) return true;
    const std::string name = cUnzip::EntryPath(unzip.FileDirectory(lIndex), unzip.Filename(lIndex));
    ShowReport("Файл " + name + " из архива " + archivePath + CR + "не может заменить папку " +
                   target + CR +
                   "Уберите или переименуйте её и повторите обновление." + CR + CR + outcome,
               kUpdateTitle);
    MarkRunIncomplete("архив " + archivePath + " не установлен: на месте файла " + name +
                      " находится папка " + target);
    return false;
}

bool SelectedTargetsAreNoFolders(cUnzip& unzip, const std::string& archivePath,
                                 const std::string& folder, const std::string& outcome) {
    for (int32_t lIndex = 1; lIndex <= unzip.FileCount(); ++lIndex) {
        if (unzip.FileSelected(lIndex) && !unzip.FileIsLink(lIndex) &&
            !TargetIsNoFolder(unzip, lIndex, archivePath, JoinPath(folder, unzip.Filename(lIndex)),
                              outcome))
            return false;
    }
    return true;
}

void PrepareExtractor(cUnzip& unzip, const AcceptedArchive& archive,
                      const std::string& unzipFolder) {
    archive.PointAt(unzip);
    unzip.OverwriteExisting(true);
    unzip.UseFolderNames(false);
    unzip.UnzipFolder(unzipFolder);
    unzip.Directory();
}

}  // namespace kv::mUpd
