/*
 * Runs each server as a direct child of the test process, in a process group of its own. A server
 * is started in one of two ways: Spawn feeds it text through a pipe and learns its port from its
 * first output line, while SpawnListening is given the port and probes it until a connection
 * succeeds. Both leave the child's number in pid_ and, on success, the port in port_; Stop uses
 * pid_ to end the group and reap the child. The remaining functions set file times and the
 * environment.
 */
#include "tests/download/FtpTestServer.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The servers as child processes of the test.

namespace kv::test {

namespace {

constexpr auto kStartLimit = std::chrono::seconds(10);

// The pointers lead into the caller's strings, so arguments must stay alive and unchanged until
// execv. The closing null is how execv finds the end of the list.
std::vector<char*> Argv(std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    return argv;
}

bool Accepts(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(s);
    return connected;
}

}  // namespace

void SetModifiedUtc(const std::string& path, const DateTime& utc) {
    std::tm fields{};
    // tm counts years from 1900 and months from 0: March 2024 becomes 124 and 2.
    fields.tm_year = utc.Year - 1900;
    fields.tm_mon = utc.Month - 1;
    fields.tm_mday = utc.Day;
    fields.tm_hour = utc.Hour;
    fields.tm_min = utc.Minute;
    fields.tm_sec = utc.Second;
    const std::time_t when = ::timegm(&fields);
    struct timespec times[2] = {{when, 0}, {when, 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        throw std::runtime_error("cannot set the time of " + path);
}

std::string FtpTestServer::Spawn(const std::vector<std::string>& arguments,
                                 const std::vector<std::string>& environment,
                                 const std::string& stdinText, const std::string& portLinePrefix) {
    // Close-on-exec keeps these ends out of servers started later; the copies dup2 makes in the
    // child lack the flag and survive execv.
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) return "pipe failed";
    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0) return "pipe failed";
    pid_ = ::fork();
    if (pid_ < 0) return "fork failed";
    if (pid_ == 0) {
        ::setpgid(0, 0);
        ::dup2(output[1], STDOUT_FILENO);
        ::dup2(input[0], STDIN_FILENO);
        // putenv keeps the pointer instead of copying; the child's copy of these strings lasts
        // until execv.
        for (const std::string& variable : environment) ::putenv(const_cast<char*>(variable.c_str()));
        std::vector<std::string> copy = arguments;
        std::vector<char*> argv = Argv(copy);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(output[1]);
    ::close(input[0]);
    const bool fed = stdinText.empty() || ::write(input[1], stdinText.data(), stdinText.size()) ==
                                              static_cast<ssize_t>(stdinText.size());
    ::close(input[1]);
    if (!fed) return "the server's input could not be written";
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (received.find('\n') == std::string::npos) {
        // Recomputed on each pass, so output arriving in pieces cannot stretch the overall limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd wait{output[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[256];
        ssize_t got = ::read(output[0], buffer, sizeof buffer);
        // A child that exits before finishing its line, as after a failed execv, gives end of file
        // here, which ends the wait early.
        if (got <= 0) break;
        received.append(buffer, static_cast<size_t>(got));
    }
    ::close(output[0]);
    if (received.rfind(portLinePrefix, 0) != 0) return "the server did not start: " + received;
    // With the prefix "PORT ", the line "PORT 40123" is read from offset 5, and atoi stops at the
    // newline.
    port_ = std::atoi(received.c_str() + portLinePrefix.size());
    return {};
}

std::string FtpTestServer::SpawnListening(const std::vector<std::string>& arguments, int port) {
    pid_ = ::fork();
    if (pid_ < 0) return "fork failed";
    if (pid_ == 0) {
        ::setpgid(0, 0);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        std::vector<std::string> copy = arguments;
        std::vector<char*> argv = Argv(copy);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (Accepts(port)) {
            port_ = port;
            return {};
        }
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            // The child is already reaped, so its number may be reused and Stop must not signal
            // it.
            pid_ = -1;
            return arguments[0] + " ended at its start";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return arguments[0] + " did not listen on port " + std::to_string(port);
}

void FtpTestServer::Stop() {
    // A pid_ of -1 must not reach kill, where it means every process the test may signal.
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

void SetEnvironmentValue(const char* name, const char* value) {
    if (value != nullptr)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

bool RunningUnderWine() { return false; }

std::string ServerSidePath(const std::string& path) { return path; }

void IgnoreProxySettings() {
    for (const char* variable : {"ftp_proxy", "FTP_PROXY", "all_proxy", "ALL_PROXY"})
        ::unsetenv(variable);
}

}  // namespace kv::test
