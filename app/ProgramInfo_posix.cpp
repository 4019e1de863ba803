/*
 * Supplies the part of the usage text that depends on the platform: here the settings file under
 * the XDG configuration folder, and the environment variables with their default values.
 */
#include "app/ProgramInfo.h"

namespace kv::ProgramInfo {

std::string PlatformHelpText() {
    return R"(  $XDG_CONFIG_HOME/Квелта.conf (по умолчанию ~/.config/Квелта.conf), раздел [Data]:
    Dir_book             папка данных (по умолчанию KV_Bases в папке программы)

Переменные окружения:
  KV_SYSTEM_FOLDER  системная папка: vbuzip10.dll и системные библиотеки
                    (по умолчанию /usr/local/lib)
  KV_UI             terminal: работа в терминале; window: в окне
                    (по умолчанию окно, когда есть дисплей)
  XDG_CONFIG_HOME   папка файла Квелта.conf
)";
}

}  // namespace kv::ProgramInfo
