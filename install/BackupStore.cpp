#include "install/BackupStore.h"

#include <cerrno>
#include <cstring>

#include "install/InstallSteps.h"
#include "platform/errors/Errors.h"
#include "platform/files/Files.h"
#include "run/FrontEnd.h"
#include "run/SharedValues.h"

namespace kv::mUpd {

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

}  // namespace kv::mUpd
