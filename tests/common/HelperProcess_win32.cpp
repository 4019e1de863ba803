/*
 * Runs one child process at a time and holds its handle in process_, which is null whenever there
 * is nothing to end. Start launches the program and polls for the file by which the child reports
 * that it is ready. Kill, and WaitForExit once the child has ended, close the handle and set it
 * back to null, so either may be followed by another Start or by the destructor.
 */
#include "tests/common/HelperProcess.h"

#include <chrono>
#include <thread>

#include <windows.h>

#include "platform/text/WideText.h"

namespace kv::test {

namespace {

// A name without a separator is looked for in the test program's own folder, and one with a
// separator is used as it stands.
std::wstring HelperPath(const std::string& program) {
    if (program.find_first_of("/\\") != std::string::npos) return Widen(program);
    wchar_t self[MAX_PATH + 1];
    const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH + 1);
    std::wstring path(self, length);
    return path.substr(0, path.find_last_of(L"\\/") + 1) +
           (program.empty() ? std::wstring(L"kv_test_helper.exe") : Widen(program));
}

// Keeps a text with blanks together as one argument. Nothing is escaped, so the text must not hold
// quotes itself.
std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

}  // namespace

bool HelperProcess::Start(const std::vector<std::string>& arguments, const std::string& ready,
                          const std::string& executable) {
    Kill();
    const std::wstring program = HelperPath(executable);
    // The program stands first in the command line too, because the child counts it as argument 0.
    std::wstring commandLine = Quoted(program);
    for (const std::string& argument : arguments) commandLine += L" " + Quoted(Widen(argument));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &startup, &process))
        return false;
    ::CloseHandle(process.hThread);
    process_ = process.hProcess;
    const std::wstring readyPath = Widen(ready);
    const auto isReady = [&] { return ::GetFileAttributesW(readyPath.c_str()) != INVALID_FILE_ATTRIBUTES; };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (isReady()) return true;
        // A helper that ends by itself may have got there just before.
        if (::WaitForSingleObject(process_, 10) == WAIT_OBJECT_0) {
            if (isReady()) return true;
            break;
        }
    }
    // Ends a child that never became ready, so that false always leaves nothing running.
    Kill();
    return false;
}

void HelperProcess::Kill() {
    if (process_ == nullptr) return;
    ::TerminateProcess(process_, 9);
    ::WaitForSingleObject(process_, 60000);
    ::CloseHandle(process_);
    process_ = nullptr;
}

// Gives the exit code once only: the handle is closed with it, and a second call gives -1, as
// after Kill. On a timeout the handle stays, so Kill can still end the child.
long HelperProcess::WaitForExit() {
    if (process_ == nullptr) return -1;
    if (::WaitForSingleObject(process_, 60000) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    ::GetExitCodeProcess(process_, &code);
    ::CloseHandle(process_);
    process_ = nullptr;
    return static_cast<long>(code);
}

bool HelperProcess::Running() const {
    return process_ != nullptr && ::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
}

void DiscardReady(const std::string& path) { ::DeleteFileW(Widen(path).c_str()); }

}  // namespace kv::test
