#include "tests/app/ProgramWindows_win32.h"

#include "app/fErr_win32.h"
#include "app/mErr.h"
#include "platform/text/WideText.h"

namespace kv::test {

namespace {

std::string ClassOf(HWND window) {
    wchar_t name[64] = {};
    ::GetClassNameW(window, name, 64);
    return Narrow(name);
}

struct Search {
    DWORD process;
    bool dialogs;
    std::vector<HWND> found;
};

BOOL CALLBACK Collect(HWND window, LPARAM data) {
    auto& search = *reinterpret_cast<Search*>(data);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    if (owner == search.process && ::IsWindowVisible(window) &&
        (ClassOf(window) == "#32770") == search.dialogs)
        search.found.push_back(window);
    return TRUE;
}

}  // namespace

std::string WindowText(HWND window) {
    std::wstring text(1024, L'\0');
    DWORD_PTR length = 0;
    if (!::SendMessageTimeoutW(window, WM_GETTEXT, text.size(),
                               reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG, 5000,
                               &length))
        return {};
    text.resize(static_cast<size_t>(length));
    return Narrow(text);
}

std::vector<HWND> WindowsOf(DWORD process, bool dialogs) {
    Search search{process, dialogs, {}};
    ::EnumWindows(Collect, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

bool MessageDialogReady(HWND dialog) {
    HWND text = ::GetDlgItem(dialog, fErr::ktErrId);
    if (text == nullptr || WindowText(text).empty()) return false;
    for (int b = 0; b < mErr::kButtonCount; ++b) {
        if (::IsWindowVisible(::GetDlgItem(dialog, fErr::ButtonId(b)))) return true;
    }
    return false;
}

Program::Program(const std::string& exe, const std::string& arguments,
                 const std::string& systemFolder) {
    // The child's environment is this process's, changed for it.
    ::SetEnvironmentVariableW(L"KV_UI", L"window");
    ::SetEnvironmentVariableW(L"KV_SYSTEM_FOLDER", Widen(systemFolder).c_str());
    std::wstring commandLine = L"\"" + Widen(exe) + L"\" " + Widen(arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    const bool started = ::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0,
                                          nullptr, nullptr, &startup, &info);
    ::SetEnvironmentVariableW(L"KV_UI", nullptr);
    ::SetEnvironmentVariableW(L"KV_SYSTEM_FOLDER", nullptr);
    if (!started) return;
    ::CloseHandle(info.hThread);
    process_ = info.hProcess;
    id_ = info.dwProcessId;
}

Program::~Program() {
    if (process_ == nullptr) return;
    if (Running()) {
        ::TerminateProcess(process_, 99);
        ::WaitForSingleObject(process_, 10000);
    }
    ::CloseHandle(process_);
}

bool Program::Running() const {
    return process_ != nullptr && ::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
}

long Program::WaitForExit(DWORD milliseconds) {
    if (process_ == nullptr || ::WaitForSingleObject(process_, milliseconds) != WAIT_OBJECT_0)
        return -1;
    DWORD code = 0;
    ::GetExitCodeProcess(process_, &code);
    return static_cast<long>(code);
}

HWND Program::WaitForWindow(const std::string& caption) {
    for (int i = 0; i < 1200 && Running(); ++i) {
        for (HWND window : WindowsOf(id_, false)) {
            if (WindowText(window) == caption) return window;
        }
        ::Sleep(50);
    }
    return nullptr;
}

}  // namespace kv::test
