#include "app/mUpd.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "errors/Errors.h"
#include "files/Files.h"
#include "frontend/FrontEnd.h"
#include "shared/SharedValues.h"

namespace kv::mUpd {

namespace {

constexpr const char* kStopTitle = "Обновление системы";

// The folder could not be made: say which and why, then stop.
[[noreturn]] void StopForFolder(const std::string& folder, const std::string& reason) {
    ShowMessage("Не удалось создать папку - " + folder + CR + reason + CR +
                    "Обновление системы остановлено",
                kStopTitle, "", "", false, false, true, false, false, false, false);
    throw FatalStop();
}

std::string ErrorText(const std::error_code& error) {
    return "Причина: " + error.message() + " (номер " + std::to_string(error.value()) + ")";
}

std::string ReasonText(const std::string& folder, const std::error_code& error) {
    std::error_code ignored;
    if (std::filesystem::exists(folder, ignored) &&
        !std::filesystem::is_directory(folder, ignored)) {
        return "На этом месте уже есть файл с таким именем";
    }
    return ErrorText(error);
}

}  // namespace

std::string BackupRoot() { return Folders().DataFolder + kPathSeparator + "backup"; }

void StopUnlessDataFolderExists() {
    if (FolderExists(Folders().DataFolder)) return;
    ShowMessage("Не найдена папка данных - " + Folders().DataFolder + CR +
                    "Обновление системы остановлено",
                kStopTitle, "", "", false, false, true, false, false, false, false);
    throw FatalStop();
}

FileLock LockDataFolder() {
    const std::string& folder = Folders().DataFolder;
    const std::string path = JoinPath(folder, kDataFolderLockName);
    FileLock lock = FileLock::TryLock(path);
    switch (lock.Outcome()) {
        case FileLock::State::Held:
            return lock;
        case FileLock::State::Busy:
            ShowMessage("Обновление системы уже выполняется для папки данных - " + folder + CR +
                            "Дождитесь его окончания и повторите запуск",
                        kStopTitle, "", "", false, false, true, false, false, false, false);
            break;
        default:
            ShowMessage("Не удалось заблокировать папку данных - " + folder + CR +
                            "Файл блокировки: " + path + CR +
                            ErrorText(std::error_code(lock.ErrorNumber(), std::generic_category())) +
                            CR + "Обновление системы остановлено",
                        kStopTitle, "", "", false, false, true, false, false, false, false);
            break;
    }
    throw FatalStop();
}

void PrepareBackupRoot() {
    const std::string root = BackupRoot();
    if (FolderExists(root)) return;
    StopUnlessDataFolderExists();
    std::error_code error;
    std::filesystem::create_directory(root, error);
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
        const std::string candidate = root + kPathSeparator + RunFolderName(today, number);
        if (FolderExists(candidate)) continue;
        // The folder is taken by creating it: when another start made it first,
        // or something else has the name, the next number is tried.
        std::error_code error;
        bool created = std::filesystem::create_directory(candidate, error);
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
