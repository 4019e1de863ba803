// Reads or writes one value of the settings store, for tests driven from the
// Linux side (tests/platform/registry_store.sh), which fill and read the
// registry with Wine's own `reg`:
//
//     kv_registry_probe read APPLICATION SECTION KEY     the value, in UTF-8, on
//                                                       standard output; status 3 when absent
//     kv_registry_probe write APPLICATION SECTION KEY VALUE
#include <windows.h>

#include <exception>
#include <string>
#include <vector>

#include "platform/settings/SettingsStore.h"
#include "platform/text/WideText.h"

namespace {

void Print(const std::string& text) {
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()),
                &written, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(kv::Narrow(argv[i]));
    try {
        if (arguments.size() == 4 && arguments[0] == "read") {
            const auto value = kv::ReadStoreValue(kv::SettingsFilePath(arguments[1]), arguments[2],
                                                  arguments[3]);
            if (!value) return 3;
            Print(*value);
            return 0;
        }
        if (arguments.size() == 5 && arguments[0] == "write") {
            kv::WriteStoreValue(kv::SettingsFilePath(arguments[1]), arguments[2], arguments[3],
                                arguments[4]);
            return 0;
        }
    } catch (const std::exception& error) {
        Print(std::string("failed: ") + error.what() + "\n");
        return 1;
    }
    Print("usage: kv_registry_probe read APP SECTION KEY | write APP SECTION KEY VALUE\n");
    return 2;
}
