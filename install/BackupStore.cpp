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

bool PutCopyInRunFolder(const std::string& fileName) {
    const std::string target = JoinPath(Folders().RunBackupFolder, fileName);
    // An earlier backup of the same name in this run stays as it is.
    if (FileExists(target)) throw FileError(EEXIST, std::strerror(EEXIST), target);
    // The old file itself goes on under its second name once the new one
    // takes its place: no room is needed for a copy where a link can be made.
    const bool linked = LinkOrCopyFile(ProgramFolderWithSeparator() + fileName, target);
    FlushFolder(Folders().RunBackupFolder);
    return linked;
}

void BackupFile(const std::string& fileName) {
    if (!AskBackupOf(fileName)) return;
    // A move where the file has no other name; otherwise the backup is a copy
    // and only the program folder's name goes, so that the backup never
    // changes with a file that stays in use elsewhere.
    const std::string path = ProgramFolderWithSeparator() + fileName;
    LinkOrCopyFile(path, JoinPath(Folders().RunBackupFolder, fileName));
    RemoveName(path);
}

}  // namespace kv::mUpd
