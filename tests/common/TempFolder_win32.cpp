/*
 * The Windows half of the fixtures, made to work under Wine as well, where the tests' commands run
 * on the Linux side. Paths are kept with forward slashes and widened just before each system call.
 * RunCommand builds on the rest: it makes a TempFolder, writes a script there with its paths
 * turned into Linux ones, and waits for the file in which the script leaves its status. For this
 * the temporary folder has to be on drive Z:, where both sides can see it.
 */
#include "tests/common/TempFolder.h"

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <winsock2.h>
#include <windows.h>

#include "platform/files/TemporaryFile.h"
#include "platform/text/WideText.h"

namespace kv::test {

namespace {

std::string TemporaryFolder() {
    if (const wchar_t* chosen = ::_wgetenv(L"KV_TEST_TEMP"); chosen != nullptr && *chosen != 0)
        return WithForwardSlashes(Narrow(chosen));
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH) throw std::runtime_error("no temporary folder");
    std::string path = WithForwardSlashes(Narrow(std::wstring(folder, length)));
    // GetTempPathW ends its answer with a separator, and the constructor below adds its own.
    if (!path.empty() && path.back() == '/') path.pop_back();
    return path;
}

// Fills the digits from the right, four bits at a time, and drops what does not fit: 0x1a2b with 6
// digits gives "001a2b".
std::string Hex(uint64_t value, int digits) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = kDigits[value & 15];
    return text;
}

// "Z:/x" is the Linux path "/x" under Wine, and so is "Z:\x": a path of
// the program's own, joined with the platform's separator, is read up to its
// closing quote, or up to the next blank when it is not quoted.
std::string LinuxSide(std::string text) {
    for (std::size_t at = text.find("Z:"); at != std::string::npos; at = text.find("Z:", at)) {
        // "Z:" without a separator behind it is not a path and stays. The search goes on after it,
        // or it would find the same place forever.
        if (at + 2 >= text.size() || (text[at + 2] != '/' && text[at + 2] != '\\')) {
            at += 2;
            continue;
        }
        const bool quoted = at > 0 && (text[at - 1] == '\'' || text[at - 1] == '"');
        const char end = quoted ? text[at - 1] : ' ';
        // Only the drive goes, and the separator after it becomes the root: 'Z:\tmp\a b' in quotes
        // turns into '/tmp/a b', while without quotes the change of backslashes would end at the
        // blank.
        text.erase(at, 2);
        for (; at < text.size() && text[at] != end && text[at] != '\'' && text[at] != '"'; ++at) {
            if (text[at] == '\\') text[at] = '/';
        }
    }
    return text;
}

}  // namespace

TempFolder::TempFolder(const std::string& parent) {
    const std::string below = parent.empty() ? TemporaryFolder() : parent;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = below + "/kvtest-" + Hex(detail::RandomNumber(), 6);
        if (::CreateDirectoryW(Widen(path).c_str(), nullptr)) {
            path_ = path;
            return;
        }
        // Another name is tried only when this one is taken. Any other error, such as a missing
        // parent, would come back each time.
        if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    throw std::runtime_error("cannot make a folder below " + below);
}

// One volume only here.
std::string OtherFileSystemFolder() { return {}; }

void SetModified(const std::string& path, int year, int month, int day, int hour, int minute,
                 int second) {
    SYSTEMTIME local{};
    local.wYear = static_cast<WORD>(year);
    local.wMonth = static_cast<WORD>(month);
    local.wDay = static_cast<WORD>(day);
    local.wHour = static_cast<WORD>(hour);
    local.wMinute = static_cast<WORD>(minute);
    local.wSecond = static_cast<WORD>(second);
    FILETIME localTime{};
    FILETIME utc{};
    // Fields that make no date, such as 30 February, are refused here, before the file is opened.
    if (!::SystemTimeToFileTime(&local, &localTime) || !::LocalFileTimeToFileTime(&localTime, &utc))
        throw std::runtime_error("no such time for " + path);
    HANDLE file = ::CreateFileW(Widen(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Sets the last access and the last write time. The null leaves the creation time as it was.
    const bool set = file != INVALID_HANDLE_VALUE && ::SetFileTime(file, nullptr, &utc, &utc);
    if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
    if (!set) throw std::runtime_error("cannot set the time of " + path);
}

std::tm LocalFields(std::time_t when) {
    std::tm fields{};
    ::localtime_s(&fields, &when);
    return fields;
}

std::tm UtcFields(std::time_t when) {
    std::tm fields{};
    ::gmtime_s(&fields, &when);
    return fields;
}

int UnusedPort() {
    WSADATA data{};
    ::WSAStartup(MAKEWORD(2, 2), &data);
    SOCKET handle = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port is still 0 here, which makes bind take a free one from the system.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int length = sizeof address;
    ::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length);
    ::closesocket(handle);
    ::WSACleanup();
    return ntohs(address.sin_port);
}

// Wine starts a Linux program from CreateProcessW but neither waits for it
// nor passes its exit status: the script writes its status into a file, made
// whole by a rename, and that file is awaited.
int RunCommand(const std::string& command) {
    TempFolder work;
    const std::string script = work / "command.sh";
    const std::string status = work / "status";
    // `$?` is the status of the command's last step, so the echo has to follow it directly. The
    // name without ".part" appears only after the number is written.
    WriteFile(script, LinuxSide(command) + "\necho $? > '" + LinuxSide(status) + ".part'\nmv '" +
                          LinuxSide(status) + ".part' '" + LinuxSide(status) + "'\n");
    std::wstring commandLine = L"Z:\\bin\\sh \"" + Widen(LinuxSide(script)) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &startup, &process))
        return -1;
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    // After 120 seconds the answer is -1, the same as for a shell that could not be started.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        // The rename is the script's last step, so once the file is there the command has ended
        // and `work` can be removed on return.
        if (::GetFileAttributesW(Widen(status).c_str()) != INVALID_FILE_ATTRIBUTES)
            return std::atoi(ReadFile(status).c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

}  // namespace kv::test
