/*
 * Prepares the place for a run's backups: the data folder is checked and locked, the backup root
 * is made under it, and then a dated folder whose path goes into the shared Folders(). The order
 * matters, as each step makes one level and needs its parent. A failure that cannot be passed over
 * shows a message and throws FatalStop.
 */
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
constexpr const char* kStoppedLine = "Обновление системы остановлено";

// Shows the text with OK only, then ends the program.
[[noreturn]] void StopWithMessage(const std::string& text) {
    ShowMessage(text, kStopTitle, "", "", false, false, true, false, false, false, false);
    throw FatalStop();
}

// The folder could not be made: say which and why, then stop.
[[noreturn]] void StopForFolder(const std::string& folder, const std::string& reason) {
    StopWithMessage("Не удалось создать папку - " + folder + CR + reason + CR + kStoppedLine);
}

std::string ErrorText(const std::error_code& error) {
    return "Причина: " + error.message() + " (номер " + std::to_string(error.value()) + ")";
}

// A file in the way is reported as such, whatever the error code says; the ignored code keeps both
// checks from throwing.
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
    StopWithMessage("Не найдена папка данных - " + Folders().DataFolder + CR + kStoppedLine);
}

FileLock LockDataFolder() {
    const std::string& folder = Folders().DataFolder;
    const std::string path = JoinPath(folder, kDataFolderLockName);
    FileLock lock = FileLock::TryLock(path);
    if (lock.Held()) return lock;
    if (lock.Outcome() == FileLock::State::Busy) {
        StopWithMessage("Обновление системы уже выполняется для папки данных - " + folder + CR +
                        "Дождитесь его окончания и повторите запуск");
    }
    // generic_category reads the number as an errno value, so the message text fits it.
    const std::error_code error(lock.ErrorNumber(), std::generic_category());
    StopWithMessage("Не удалось заблокировать папку данных - " + folder + CR +
                    "Файл блокировки: " + path + CR + ErrorText(error) + CR + kStoppedLine);
}

void PrepareBackupRoot() {
    const std::string root = BackupRoot();
    if (FolderExists(root)) return;
    // create_directory makes one level only, so a missing data folder is reported here with its
    // own message.
    StopUnlessDataFolderExists();
    std::error_code error;
    std::filesystem::create_directory(root, error);
    // Another start may make the root after the first check: create_directory then sets no error,
    // and this second check accepts the folder.
    if (error || !FolderExists(root)) StopForFolder(root, ReasonText(root, error));
}

std::string RunFolderName(const DateTime& today, int number) {
    char stem[32];
    std::snprintf(stem, sizeof stem, "%04d_%02d_%02d_%d", today.Year, today.Month, today.Day,
                  number);
    return stem;
}

// The clock is read once, so a search that runs past midnight stays with one date.
void CreateRunBackupFolder() { CreateRunBackupFolder(LocalNow()); }

// Needs the root from PrepareBackupRoot. With folders 1 and 2 and a file named as number 3 in
// place, the run gets number 4.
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
        // Other errors, such as missing rights, would meet the next number too, so the search
        // stops here.
        StopForFolder(candidate, ReasonText(candidate, error));
    }
}

}  // namespace kv::mUpd
