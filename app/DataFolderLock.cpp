#include "app/DataFolderLock.h"

#include <system_error>

#include "app/StartupStop.h"
#include "platform/files/Files.h"
#include "run/FrontEnd.h"
#include "run/SharedValues.h"

namespace kv::mUpd {

FileLock LockDataFolder() {
    const std::string& folder = Folders().DataFolder;
    const std::string path = JoinPath(folder, kDataFolderLockName);
    FileLock lock = FileLock::TryLock(path);
    if (lock.Held()) return lock;
    if (lock.Outcome() == FileLock::State::Busy) {
        MarkStopCause(StopCause::LockBusy);
        StopWithMessage("Обновление системы уже выполняется для папки данных - " + folder + CR +
                        "Дождитесь его окончания и повторите запуск");
    }
    const std::error_code error(lock.ErrorNumber(), std::generic_category());
    StopWithMessage("Не удалось заблокировать папку данных - " + folder + CR +
                    "Файл блокировки: " + path + CR + ErrorText(error) + CR + kStoppedLine);
}

}  // namespace kv::mUpd
