/*
 * Start-up steps that fill the shared option flags and folders and stop the run when it cannot go
 * on. The argument text is cut into pieces, and each is tried as the restore request first and as
 * a plain flag second; a non-empty piece that fits neither is reported and parsing continues. The
 * folder steps depend on order: CheckUnzipLibrary works on SystemFolder, which GetSystemFolder
 * fills, and both it and ResolveDataFolder build paths on ProgramFolder, which has to be set
 * before. The last functions put error texts together and show them.
 */
#include "app/Base_Func.h"

#include <string_view>
#include <vector>

#include "app/CriticalStop.h"
#include "app/Вместо_ИНИ_файла.h"
#include "platform/errors/Errors.h"
#include "platform/files/Files.h"
#include "platform/system/System.h"
#include "platform/text/AsciiText.h"
#include "run/FrontEnd.h"
#include "run/RunLog.h"
#include "run/SharedValues.h"
#include "run/UpdateConfig.h"

namespace kv::Base_Func {

namespace {

// Cuts only where a blank stands directly before a slash, and drops both characters: "/UpdDB
// /Silent" gives "/UpdDB" and "Silent". So the first piece may keep its slash while later ones
// have lost the one they were cut at, and "UpdDB Silent" stays one piece that matches no option. A
// text ending in " /" yields an empty last piece.
std::vector<std::string> SplitAtBlankSlash(const std::string& text) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        size_t found = text.find(" /", start);
        if (found == std::string::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, found - start));
        start = found + 2;
    }
}

// The piece compared whole with each name, with and without its slash, letter
// by letter without regard to case.
bool* OptionFlagFor(const std::string& piece) {
    OptionFlags& flags = Options();
    struct Option {
        const char* name;
        bool* flag;
    };
    // The pointers lead into the shared Options(), so the caller sets a flag by writing through
    // the result. A new switch needs a row here and a line in UsageText.
    const Option options[] = {
        {"UpdDB", &flags.UpdDB},     {"UpdSys", &flags.UpdSys},     {"Silent", &flags.Silent},
        {"No_Inet", &flags.No_Inet}, {"UpdTempl", &flags.UpdTempl}, {"LoadKV", &flags.LoadKV},
    };
    // Taking off the slash needs a first character; an empty piece, or one without a slash, leaves
    // this view empty, which equals no name.
    const std::string_view withoutSlash = piece.empty() || piece.front() != '/'
                                              ? std::string_view()
                                              : std::string_view(piece).substr(1);
    for (const Option& option : options) {
        if (EqualIgnoringAsciiCase(piece, option.name) ||
            EqualIgnoringAsciiCase(withoutSlash, option.name))
            return option.flag;
    }
    return nullptr;
}

// "Restore" or "Restore:<run folder>", with or without the slash, case
// ignored in the option's name. Sets the request; the folder is checked once
// the data folder is known.
bool TakeRestoreOption(const std::string& piece) {
    const std::string_view text =
        piece.starts_with('/') ? std::string_view(piece).substr(1) : std::string_view(piece);
    constexpr std::string_view kName = "Restore";
    // The length is tested first, so that exactly seven letters are compared with the name.
    if (text.size() < kName.size() || !EqualIgnoringAsciiCase(text.substr(0, kName.size()), kName))
        return false;
    const std::string_view rest = text.substr(kName.size());
    // Only a colon may follow the name: "Restored" leaves "d" and is refused, so it ends up
    // reported as unknown. "Restore:" is accepted and leaves RestoreRun empty, just as plain
    // "Restore" does.
    if (!rest.empty() && rest.front() != ':') return false;
    OptionFlags& flags = Options();
    flags.Restore = true;
    flags.RestoreRun = rest.empty() ? std::string() : std::string(rest.substr(1));
    flags.RestoreOption = std::string(text);
    return true;
}

}  // namespace

void ParseCommandLine(const std::string& argumentText) {
    if (argumentText.empty()) return;
    for (const std::string& piece : SplitAtBlankSlash(argumentText)) {
        if (TakeRestoreOption(piece)) continue;
        if (bool* flag = OptionFlagFor(piece)) {
            *flag = true;
            continue;
        }
        // Comes from a text that starts with or ends in the separator; front() below needs a
        // character too.
        if (piece.empty()) continue;
        // One slash in the message whether or not the piece kept its own.
        const std::string asTyped = piece.front() == '/' ? piece.substr(1) : piece;
        ShowReport("Заданныый параметр командной строки - '/" + asTyped + " не опознан!");
    }
}

void GetSystemFolder() { Folders().SystemFolder = SystemFolderPath(); }

namespace {

// Where the copy was to go; an administrator who did not choose that folder
// learns how to.
std::string SystemFolderNote(const std::string& folder) {
    std::string note = "Системная папка: " + folder;
    if (!SystemFolderFromEnvironment()) {
        note += std::string(CR) +
                "Это папка по умолчанию; другую папку задаёт переменная окружения "
                "KV_SYSTEM_FOLDER.";
    }
    return note;
}

}  // namespace

void CheckUnzipLibrary() {
    try {
        const std::string target = JoinPath(Folders().SystemFolder, kUnzipLibraryName);
        // Tested first, so that a run with the library in place writes nothing to the system
        // folder.
        if (FileExists(target)) return;
        const std::string source = JoinPath(Folders().ProgramFolder, kUnzipLibraryName);
        if (FileExists(source)) {
            CopyFile(source, target);
            LogLine("Библиотека " + source + " скопирована в " + target);
            return;
        }
        ShowMessage(std::string("Не найдена библиотека vbuzip10.dll") + CR + CR +
                        "Списать библиотеку можно по адресу: " + Config().UnzipLibraryAddress + CR +
                        CR + "Библиотека должна находится в системной папке Windows",
                    "Базовые библиотеки", "", "", false, false, true, false, false, false, false);
    } catch (const RuntimeError& error) {
        ShowReport(std::string("Ошибка выполнения функции! Возможно у Вас нет прав администратора. "
                               "Эти права требуются тоьлко для первого запуска, откройте "
                               "соответствующие права и повторите попытку.") +
                   CR + CR + "Описание: " + error.Description +
                   " номер: " + std::to_string(error.Number) + CR + CR +
                   SystemFolderNote(Folders().SystemFolder));
    }
    // Reached after either message, about the missing library or about a RuntimeError caught
    // above; both good outcomes have returned by now.
    throw FatalStop();
}

void ResolveDataFolder() {
    const std::string defaultFolder = JoinPath(Folders().ProgramFolder, "KV_Bases");
    Folders().DataFolder = Вместо_ИНИ_файла::ReadSetting(0, "Dir_book", defaultFolder);
}

std::string ErrorBoxText(const std::string& line1, const std::string& line2,
                         const std::string& line3, int32_t code) {
    // The qualifier matters: a bare ErrorBoxText would find this function first and call itself
    // without end.
    return kv::ErrorBoxText(line1, line2, line3, code);
}

void ErrorBox(const std::string& line1, const std::string& line2, const std::string& line3,
              int32_t code) {
    ShowCriticalStop(kErrorBoxCaption, ErrorBoxText(line1, line2, line3, code));
}

void ReportUnhandledError(const std::exception& error) {
    std::string text = std::string("Ошибка выполнения программы") + CR + CR + "Описание: ";
    // The pointer cast gives nullptr for other exception types instead of throwing; those have
    // only what() to show.
    if (const auto* numbered = dynamic_cast<const RuntimeError*>(&error)) {
        text += numbered->Description + " номер: " + std::to_string(numbered->Number);
    } else {
        text += error.what();
    }
    ShowReport(text, "Обновление системы");
}

}  // namespace kv::Base_Func
