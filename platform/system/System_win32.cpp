#include "platform/system/System.h"

#include <cstdlib>
#include <string>

#include <windows.h>

#include "platform/files/Files.h"
#include "platform/text/WideText.h"

namespace kv {

namespace {

// The full path of the running executable, UTF-8.
std::string RunningExecutable() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            return Narrow(path);
        }
        path.resize(path.size() * 2);
    }
}

bool IsConsole(DWORD which) {
    HANDLE handle = ::GetStdHandle(which);
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           ::GetFileType(handle) == FILE_TYPE_CHAR && ::GetConsoleMode(handle, &mode);
}

}  // namespace

std::string SystemFolderPath() {
    // _wgetenv: the narrow environment is in the ANSI code page.
    if (const wchar_t* value = ::_wgetenv(L"KV_SYSTEM_FOLDER"); value != nullptr && *value != 0)
        return Narrow(value);
    // A 32-bit process is given the 32-bit system folder (SysWOW64 on a
    // 64-bit Windows), where its libraries belong.
    wchar_t folder[MAX_PATH + 1];
    const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH) return {};
    return Narrow(std::wstring(folder, length));
}

bool StandardInputIsTerminal() { return IsConsole(STD_INPUT_HANDLE); }

bool StandardErrorIsTerminal() { return IsConsole(STD_ERROR_HANDLE); }

std::string ProgramFolderPath() {
    const std::string path = RunningExecutable();
    const auto slash = path.find_last_of(kPathSeparators);
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string ProgramBaseName() {
    std::string name = RunningExecutable();
    if (const auto slash = name.find_last_of(kPathSeparators); slash != std::string::npos)
        name.erase(0, slash + 1);
    if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.erase(dot);
    return name;
}

bool StartDetached(const std::string& path) {
    std::wstring application = Widen(path);
    for (wchar_t& c : application) {
        if (c == L'/') c = L'\\';
    }
    // The program's own name, quoted, is its command line: no arguments, and
    // no shell that could read anything in the path.
    std::wstring commandLine = L"\"" + application + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                          nullptr, nullptr, &startup, &process))
        return false;
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return true;
}

}  // namespace kv
