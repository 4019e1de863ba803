#include "tests/download/FtpTestServer.h"

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <winsock2.h>
#include <windows.h>

#include "platform/text/WideText.h"

// Under Wine the servers run on the Linux side, started through /bin/sh
// (RunCommand) in a process group of their own: their standard input comes
// from a file, their first line goes to a file, and they are stopped by their
// process group's number.

namespace kv::test {

namespace {

constexpr auto kStartLimit = std::chrono::seconds(10);

std::string ShellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string FirstLine(const std::string& path) {
    try {
        const std::string text = ReadFile(path);
        const auto end = text.find('\n');
        return end == std::string::npos ? std::string() : text.substr(0, end + 1);
    } catch (const std::exception&) {
        return {};
    }
}

// Winsock sockets are Linux's under Wine, so a connection to the port tells
// that the server on the Linux side listens.
bool Accepts(int port) {
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) return false;
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected =
        ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::closesocket(s);
    return connected;
}

}  // namespace

void SetModifiedUtc(const std::string& path, const DateTime& utc) {
    SYSTEMTIME fields{};
    fields.wYear = static_cast<WORD>(utc.Year);
    fields.wMonth = static_cast<WORD>(utc.Month);
    fields.wDay = static_cast<WORD>(utc.Day);
    fields.wHour = static_cast<WORD>(utc.Hour);
    fields.wMinute = static_cast<WORD>(utc.Minute);
    fields.wSecond = static_cast<WORD>(utc.Second);
    FILETIME when{};
    if (!::SystemTimeToFileTime(&fields, &when)) throw std::runtime_error("no such time");
    // FILE_FLAG_BACKUP_SEMANTICS opens a folder too.
    HANDLE file = ::CreateFileW(Widen(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const bool set = file != INVALID_HANDLE_VALUE && ::SetFileTime(file, nullptr, &when, &when);
    if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
    if (!set) throw std::runtime_error("cannot set the time of " + path);
}

std::string FtpTestServer::Spawn(const std::vector<std::string>& arguments,
                                 const std::vector<std::string>& environment,
                                 const std::string& stdinText, const std::string& portLinePrefix) {
    work_ = std::make_unique<TempFolder>();
    const std::string input = *work_ / "input";
    const std::string output = *work_ / "output";
    const std::string group = *work_ / "group";
    WriteFile(input, stdinText);
    // A server outlives no test, even one that ctest ended at its time-out
    // before it could stop the server.
    std::string command = "setsid timeout 300 env";
    for (const std::string& variable : environment) command += " " + ShellQuoted(variable);
    for (const std::string& argument : arguments) command += " " + ShellQuoted(argument);
    command += " <" + ShellQuoted(input) + " >" + ShellQuoted(output) + " 2>&1 & echo $! >" +
               ShellQuoted(group);
    if (RunCommand(command) != 0) return "the server could not be started";
    pid_ = std::atoi(ReadFile(group).c_str());
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while ((received = FirstLine(output)).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (received.rfind(portLinePrefix, 0) != 0) {
        Stop();
        return "the server did not start: " + received;
    }
    port_ = std::atoi(received.c_str() + portLinePrefix.size());
    return {};
}

std::string FtpTestServer::SpawnListening(const std::vector<std::string>& arguments, int port) {
    work_ = std::make_unique<TempFolder>();
    const std::string group = *work_ / "group";
    std::string command = "setsid timeout 300";
    for (const std::string& argument : arguments) command += " " + ShellQuoted(argument);
    command += " </dev/null >/dev/null 2>&1 & echo $! >" + ShellQuoted(group);
    if (RunCommand(command) != 0) return "the server could not be started";
    pid_ = std::atoi(ReadFile(group).c_str());
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (Accepts(port)) {
            port_ = port;
            return {};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Stop();
    return arguments[0] + " did not listen on port " + std::to_string(port);
}

void FtpTestServer::Stop() {
    if (pid_ <= 0) return;
    // setsid made the server the leader of a group of its own number. It is
    // no child of ours, and once ended it may stay a zombie of a parent that
    // does not reap: that counts as gone.
    const std::string id = std::to_string(pid_);
    // dash's kill takes no "--": a negative number after the signal is the group.
    // The wait runs in a subshell: its "exit" must not end the script before
    // RunCommand's status line, which it waits for.
    RunCommand("kill -TERM -" + id + " " + id + " 2>/dev/null; (for i in $(seq 200); do " +
               "state=$(cut -d' ' -f3 /proc/" + id + "/stat 2>/dev/null) || exit 0; " +
               "[ \"$state\" = Z ] && exit 0; sleep 0.05; done)");
    pid_ = -1;
}

void SetEnvironmentValue(const char* name, const char* value) {
    // The C runtime's copy and the process's own: libcurl reads the latter.
    ::SetEnvironmentVariableA(name, value);
    ::_putenv((std::string(name) + "=" + (value != nullptr ? value : "")).c_str());
}

bool RunningUnderWine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string ServerSidePath(const std::string& path) {
    return path.rfind("Z:/", 0) == 0 ? path.substr(2) : path;
}

void IgnoreProxySettings() {
    for (const char* variable : {"ftp_proxy", "FTP_PROXY", "all_proxy", "ALL_PROXY"}) {
        ::SetEnvironmentVariableA(variable, nullptr);
        ::_putenv((std::string(variable) + "=").c_str());
    }
}

}  // namespace kv::test
