/*
 * Answers what a user can ask of the program without an update: which of help and version the
 * arguments call for, and the texts for both. RequestIn has to see the arguments before
 * ParseCommandLine does, which knows none of these words and would report them as unrecognised.
 * Version goes into VersionText and that into VersionReport, so the number has one source here.
 * VersionReport also reads the configuration and key files of the folder it is given, so its
 * answer depends on that folder.
 */
#include "app/ProgramInfo.h"

#include <string_view>

#include "platform/files/Files.h"
#include "run/UpdateConfig.h"
#include "signature/UpdateKeys.h"

namespace kv::ProgramInfo {

// The first known word decides: "--version --help" gives Version. The comparison is exact and,
// unlike that of the slash options, minds case, so "--Help" gives None. Other arguments are passed
// over silently.
Request RequestIn(int argc, const char* const* argv) {
    // Starts at 1 because argv[0] is the program's name; without further arguments the loop does
    // not run and the result is None.
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h" || argument == "/?") return Request::Help;
        if (argument == "--version") return Request::Version;
    }
    return Request::None;
}

std::string Version() { return KV_VERSION; }

std::string VersionText() { return "kvupdate " + Version(); }

std::string VersionReport(const std::string& programFolder) {
    UpdateConfig config = ReadUpdateConfigFile(JoinPath(programFolder, kUpdateConfigFileName));
    // Set after the read above, whose result fills the whole config and would overwrite it.
    // UpdateKeysOf thus gets the settings and the key file's text in one object.
    config.PublicKeyFile = ReadFileAsItIs(JoinPath(programFolder, kPublicKeyFileName));
    // Both lines end in LF, the last one too, so the text can be written out as it is.
    return VersionText() + "\nПодписи: " + KeySourcesText(UpdateKeysOf(config, programFolder)) +
           "\n";
}

// Two raw literals with PlatformHelpText() between them, kept exactly as typed: blanks and line
// ends count, a backslash escapes nothing, and a closing parenthesis directly before a double
// quote would end the text. The first words follow the opening parenthesis at once, so that no
// blank line comes first. The option names are a second copy of those accepted by OptionFlagFor,
// TakeRestoreOption and RequestIn, so a change there has to be made here too; the same goes for
// the setting names and exit codes.
std::string UsageText() {
    // What names the settings store and the system folder is the platform's.
    return R"(Использование: kvupdate [/UpdTempl] [/UpdDB] [/UpdSys] [/Silent] [/No_Inet] [/LoadKV]
               kvupdate /Restore[:ГГГГ_ММ_ДД_N] [/Silent]
               kvupdate --help | -h | /?
               kvupdate --version

Обновление программ Квелта с FTP-сервера обновлений: загрузка новых версий
модулей kv, mirv, tolk и отмеченных пакетов в папку updates папки данных, затем
установка всего, что там лежит. Всё заменённое сохраняется в папке резервной
копии запуска.

Параметры (регистр букв не важен, у первого можно не писать косую черту):
  /UpdTempl   загрузить пакет шаблонов документов templates.zip
  /UpdDB      загрузить пакет баз данных base_db.zip
  /UpdSys     загрузить пакет системных библиотек system.zip
  /Silent     начать обновление сразу, без вопроса о подключении
  /No_Inet    не подключаться к серверу: установить только уже загруженное
  /LoadKV     по окончании запустить kv.exe (или Квелта.exe) из папки программы
  /Restore    отменить последнее обновление, заменившее файлы: вернуть из его
              папки резервной копии модули, шаблоны, базы и системные
              библиотеки и удалить добавленные им файлы; больше ничего
  /Restore:ГГГГ_ММ_ДД_N  то же для названной папки резервной копии
              Перед восстановлением задаётся один вопрос (с /Silent ответ «Да»,
              но файлы, изменённые после того обновления, не трогаются).
              Заменяемое сохраняется в папке резервной копии этого запуска,
              так что восстановление отменяется так же. Восстановленные
              архивы больше не устанавливаются; более новые устанавливаются.
  --help, -h, /?  эта справка
  --version   версия программы

Файлы настройки:
  kvupdate.ini в папке программы, раздел [Update]:
    UpdateServer         сервер обновлений: имя или адрес, можно с :порт (по умолчанию 21)
    UpdatePassword       пароль учётной записи updates на сервере
    UnzipLibraryAddress  адрес vbuzip10.dll для сообщения о её отсутствии
    UpdatePublicKey      открытые ключи minisign через запятую: устанавливаются
                         только архивы с верной подписью
  kvupdate.pub в папке программы: открытые ключи minisign (строки файлов .pub);
    ключи из него и встроенные в программу требуют подписи, даже когда
    kvupdate.ini нет или он не читается
    UpdateTLS=1          FTPS (AUTH TLS) с проверкой сертификата сервера
    UpdateCAFile         файл PEM с доверенными сертификатами вместо системных
    UpdateHold           через запятую модули и пакеты, которые не загружаются и
                         не устанавливаются: kv, mirv, tolk, templates, base_db, system
    UpdateKeepRuns       сколько папок резервной копии хранить: после запуска
                         более старые удаляются (кроме нужных для задержек);
                         без ключа не удаляется ничего
)" + PlatformHelpText() + R"(
Журнал запуска: kvupdate.log в папке резервной копии запуска
(<папка данных>/backup/ГГГГ_ММ_ДД_N). Запуск, закрытый до начала обновления,
папки не оставляет. Файл состояния kvupdate.state в папке данных помнит
установленные архивы (пакет, не изменившийся на сервере, не загружается снова)
и задержки после восстановления.

Код завершения:
  0   обновление закончено и ничего не сорвалось (в том числе когда обновлять
      нечего или окно закрыто до начала)
  1   работа остановлена из-за ошибки, при которой продолжать нельзя
  2   обновление закончено, но не всё выполнено: загрузка не удалась или
      пропущена, архив или пакет не установлен, не удалась операция с файлом
  69  сервер обновлений недоступен или отказал во входе (неверный пароль,
      TLS, сертификат): обновления не загружены, загруженное ранее установлено;
      повторите позже или проверьте UpdateServer, UpdatePassword, UpdateTLS
  75  папка данных занята другим запуском kvupdate: ничего не сделано;
      повторите позже
  78  ошибка в настройке: kvupdate.ini не годится (обновления не загружены,
      загруженное ранее установлено) или нет папки данных, заданной Dir_book
      (ничего не сделано); исправьте настройку
  Когда за один запуск случилось несколько из 78, 69 и 2, код — первый из них
  в этом порядке.
)";
}

}  // namespace kv::ProgramInfo
