#include "app/RunBackupFolder.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/StartupStop.h"
#include "app/Вместо_ИНИ_файла.h"
#include "platform/errors/Errors.h"
#include "platform/files/Files.h"
#include "platform/files/FsPath.h"
#include "platform/settings/SettingsStore.h"
#include "run/FrontEnd.h"
#include "run/SharedValues.h"

namespace kv::mUpd {

namespace {

std::string ReasonText(const std::string& folder, const std::error_code& error) {
    std::error_code ignored;
    if (std::filesystem::exists(FsPath(folder), ignored) &&
        !std::filesystem::is_directory(FsPath(folder), ignored)) {
        return "На этом месте уже есть файл с таким именем";
    }
    return ErrorText(error);
}

}  // namespace

std::string BackupRoot() { return JoinPath(Folders().DataFolder, "backup"); }

namespace {

// Where the data folder came from, so that whoever set up the workstation
// knows which file to correct.
std::string DataFolderSourceLine() {
    const std::string application = Вместо_ИНИ_файла::kApplicationName;
    if (ReadStoreValue(SettingsFilePath(application), "Data", "Dir_book"))
        return "Папка данных задана " +
               StoreValuePlace(application, "Data", "Dir_book", WordCase::Instrumental);
    return StoreValuePlace(application, "Data", "Dir_book", WordCase::SentenceStart) +
           " не задан: взята папка KV_Bases в папке программы";
}

}  // namespace

void StopUnlessDataFolderExists() {
    if (FolderExists(Folders().DataFolder)) return;
    MarkConfigurationProblem("не найдена папка данных " + Folders().DataFolder);
    MarkStopCause(StopCause::ConfigurationProblem);
    StopWithMessage("Не найдена папка данных - " + Folders().DataFolder + CR +
                    DataFolderSourceLine() + CR + kStoppedLine);
}

void PrepareBackupRoot() {
    const std::string root = BackupRoot();
    if (FolderExists(root)) return;
    StopUnlessDataFolderExists();
    std::error_code error;
    std::filesystem::create_directory(FsPath(root), error);
    if (error || !FolderExists(root)) StopForFolder(root, ReasonText(root, error));
}

std::string RunFolderName(const DateTime& today, int number) {
    char stem[32];
    std::snprintf(stem, sizeof stem, "%04d_%02d_%02d_%d", today.Year, today.Month, today.Day,
                  number);
    return stem;
}

void CreateRunBackupFolder() { CreateRunBackupFolder(LocalNow()); }

void CreateRunBackupFolder(const DateTime& today) {
    const std::string root = BackupRoot();
    for (int number = 1; number <= kMaxRunFoldersPerDay; ++number) {
        const std::string candidate = JoinPath(root, RunFolderName(today, number));
        if (FolderExists(candidate)) continue;
        // The folder is taken by creating it: when another start made it first,
        // or something else has the name, the next number is tried.
        std::error_code error;
        bool created = std::filesystem::create_directory(FsPath(candidate), error);
        if (created) {
            Folders().RunBackupFolder = candidate;
            return;
        }
        // Anything else of that name (a file, a link) takes the number as a
        // folder would.
        if (!error || error == std::errc::file_exists) continue;
        StopForFolder(candidate, ReasonText(candidate, error));
    }
}

}  // namespace kv::mUpd
