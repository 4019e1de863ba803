/*
 * Supplies the platform's part of the usage text: here the registry key takes the place of a
 * settings file, and the defaults name the Windows system folder.
 */
#include "app/ProgramInfo.h"

namespace kv::ProgramInfo {

std::string PlatformHelpText() {
    return R"(  реестр: HKEY_CURRENT_USER\Software\VB and VBA Program Settings\Квелта\Data:
    Dir_book             папка данных (по умолчанию KV_Bases в папке программы)

Переменные окружения:
  KV_SYSTEM_FOLDER  системная папка: vbuzip10.dll и системные библиотеки
                    (по умолчанию системная папка Windows)
  KV_UI             terminal: работа в консоли; window: в окне
                    (по умолчанию окно, когда есть рабочий стол)
)";
}

}  // namespace kv::ProgramInfo
