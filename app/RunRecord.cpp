/*
 * Frames one run's log. Start gathers the version, options, folders, server state and key sources
 * into the opening lines and opens the log with them; End adds the exit status, closes the log and
 * may delete it. Both work on Folders().RunBackupFolder, which has to be set before Start, because
 * an empty value there means that no log is opened.
 */
#include "app/RunRecord.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "app/ProgramInfo.h"
#include "platform/files/Files.h"
#include "platform/files/FsPath.h"
#include "run/RunLog.h"
#include "run/SharedValues.h"
#include "run/UpdateConfig.h"
#include "signature/UpdateKeys.h"

namespace kv::RunRecord {

namespace {

// The order is that of the table, not of the command line: with Silent and UpdDB set the result is
// "UpdDB Silent".
std::string FlagNames() {
    const OptionFlags& flags = Options();
    std::string names;
    const std::pair<bool, const char*> all[] = {
        {flags.UpdTempl, "UpdTempl"}, {flags.UpdDB, "UpdDB"},     {flags.UpdSys, "UpdSys"},
        {flags.Silent, "Silent"},     {flags.No_Inet, "No_Inet"}, {flags.LoadKV, "LoadKV"},
        {flags.Restore, "Restore"},
    };
    for (const auto& [set, name] : all) {
        if (!set) continue;
        if (!names.empty()) names += ' ';
        names += name;
    }
    return names.empty() ? "нет" : names;
}

std::string ServerLine() {
    const UpdateConfig& config = Config();
    // A text that is no address is not repeated: it may hold a password
    // ("user:password@host").
    std::string line = "Сервер обновлений: ";
    if (config.Server)
        line += config.Server->text;
    else if (config.UpdateServer.empty())
        line += "не задан";
    else
        line += "задан с ошибкой";
    line += ", учётная запись updates";
    // Only the presence of a password is recorded, so the log can be passed on without giving it
    // away.
    line += config.UpdatePassword.empty() ? ", пароль не задан" : ", пароль задан";
    line += config.UpdateTLS ? ", FTPS" : ", FTP без шифрования";
    return line;
}

std::string EndLine(int status) {
    std::string line = "Конец: код завершения " + std::to_string(status);
    switch (status) {
        case kExitStopped: line += " (работа остановлена)"; break;
        case kExitIncomplete: line += " (не всё выполнено: "; break;
        case kExitServerUnavailable:
            line += " (сервер обновлений недоступен или отказал во входе: ";
            break;
        case kExitLockBusy: line += " (папка данных занята другим запуском)"; break;
        case kExitConfiguration: line += " (ошибка в настройке: "; break;
        default: break;
    }
    // A text that ends in a space has left its bracket open, and the reason and the closing
    // bracket go in here. The other cases end in ")" or, for a status without a case, in a digit,
    // so they stay as they are.
    if (line.back() == ' ') line += DecidingReason() + ")";
    return line;
}

// Only the log in it: nothing was backed up.
bool HoldsOnlyTheLog(const std::string& folder) {
    std::error_code error;
    std::filesystem::directory_iterator entries(FsPath(folder), error);
    // A folder that cannot be read counts as holding something, which keeps it from being removed.
    if (error) return false;
    int count = 0;
    for (const auto& entry : entries) {
        if (entry.path().filename() != kRunLogName) return false;
        ++count;
    }
    // An empty folder gives 0 and so false: the log itself has to be there.
    return count == 1;
}

void RemoveEmptyRunFolder(const std::string& folder) {
    if (folder.empty() || !HoldsOnlyTheLog(folder)) return;
    std::error_code error;
    std::filesystem::remove(FsPath(JoinPath(folder, kRunLogName)), error);
    // Not removed when anything else appeared in it meanwhile.
    std::filesystem::remove(FsPath(folder), error);
}

}  // namespace

void Start(const std::string& argumentText) {
    const FolderValues& folders = Folders();
    if (folders.RunBackupFolder.empty()) return;
    const std::vector<std::string> start = {
        "Запуск: " + ProgramInfo::VersionText(),
        "Параметры: " + (argumentText.empty() ? std::string("нет") : argumentText) +
            " (включены: " + FlagNames() + ")",
        "Папка программы: " + folders.ProgramFolder,
        "Папка данных: " + folders.DataFolder,
        "Системная папка: " + folders.SystemFolder,
        "Папка резервной копии: " + folders.RunBackupFolder,
        ServerLine(),
        "Подписи: " + KeySourcesText(ConfiguredUpdateKeys()),
    };
    std::vector<std::string> lines = start;
    if (!Config().UpdateHold.empty()) {
        std::string held;
        for (const std::string& item : Config().UpdateHold) held += (held.empty() ? "" : ", ") + item;
        lines.push_back("Задержаны ключом UpdateHold (не загружаются и не устанавливаются): " +
                        held);
    }
    OpenRunLog(folders.RunBackupFolder, lines);
}

std::string End(int status, bool runStarted) {
    if (!runStarted && status == 0) LogLine("Обновление не начато: окно закрыто до «Начать»");
    LogLine(EndLine(status));
    const bool nothingOfInterest = !runStarted && LoggedMessageCount() == 0;
    // The path is taken while the log is still open, and the log is closed before the removal,
    // since Windows may refuse to delete an open file.
    const std::string logPath = RunLogPath();
    CloseRunLog();
    if (nothingOfInterest && !logPath.empty()) {
        RemoveEmptyRunFolder(Folders().RunBackupFolder);
        // The log survives when the folder holds other files or the deletion failed; its path is
        // then still returned.
        if (!FileExists(logPath)) return {};
    }
    return logPath;
}

}  // namespace kv::RunRecord
