#include "tests/download/FtpTestServer.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/files/Files.h"
#include "tests/common/TempFolder.h"

namespace kv::test {

namespace {

constexpr auto kStartLimit = std::chrono::seconds(10);

std::string ServerScript() { return std::string(KV_SOURCE_DIR) + "/tests/servers/ftp_server.py"; }
std::string VsftpdScript() { return std::string(KV_SOURCE_DIR) + "/tests/servers/vsftpd_server.py"; }
std::string ProxyScript() { return std::string(KV_SOURCE_DIR) + "/tests/servers/http_proxy.py"; }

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

std::vector<char*> Argv(std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    return argv;
}

void SetModifiedUtc(const std::string& path, const DateTime& utc) {
    std::tm fields{};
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

class ProgramServer : public FtpTestServer {
public:
    using FtpTestServer::Spawn;
    using FtpTestServer::SpawnListening;
};

}  // namespace

FtpTestServer::~FtpTestServer() { Stop(); }

std::string FtpTestServer::Address() const { return "127.0.0.1:" + std::to_string(port_); }

ServerAddress FtpTestServer::Server() const { return LoopbackServer(port_); }

ServerAddress LoopbackServer(int port) {
    return ServerAddress{"127.0.0.1", port, "127.0.0.1:" + std::to_string(port)};
}

std::string FtpTestServer::Spawn(const std::vector<std::string>& arguments,
                                 const std::vector<std::string>& environment,
                                 const std::string& stdinText, const std::string& portLinePrefix) {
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
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd wait{output[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[256];
        ssize_t got = ::read(output[0], buffer, sizeof buffer);
        if (got <= 0) break;
        received.append(buffer, static_cast<size_t>(got));
    }
    ::close(output[0]);
    if (received.rfind(portLinePrefix, 0) != 0) return "the server did not start: " + received;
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
            pid_ = -1;
            return arguments[0] + " ended at its start";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return arguments[0] + " did not listen on port " + std::to_string(port);
}

void FtpTestServer::Stop() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

std::unique_ptr<FtpTestServer> StartPyftpdlib(
    const std::string& root, const std::string& password, bool bMlsd,
    const std::vector<std::pair<std::string, std::string>>& extraUsers) {
    PyftpdlibOptions options;
    options.mlsd = bMlsd ? PyftpdlibOptions::Mlsd::Known : PyftpdlibOptions::Mlsd::Unknown;
    options.extraUsers = extraUsers;
    return StartPyftpdlib(root, password, options);
}

std::unique_ptr<FtpTestServer> StartPyftpdlib(const std::string& root, const std::string& password,
                                              const PyftpdlibOptions& options) {
    std::vector<std::string> arguments = {SystemPython(), ServerScript(), "pyftpdlib", root};
    std::vector<std::string> environment = {"KV_FTP_PASSWORD=" + password};
    if (options.mlsd == PyftpdlibOptions::Mlsd::Unknown) arguments.push_back("--no-mlsd");
    if (options.mlsd == PyftpdlibOptions::Mlsd::Refused) arguments.push_back("--refuse-mlsd");
    if (!options.commandLog.empty()) {
        arguments.push_back("--log");
        arguments.push_back(options.commandLog);
    }
    if (options.bytesPerSecond > 0) {
        arguments.push_back("--rate");
        arguments.push_back(std::to_string(options.bytesPerSecond));
    }
    if (options.idleTimeoutSeconds > 0) {
        arguments.push_back("--idle-timeout");
        arguments.push_back(std::to_string(options.idleTimeoutSeconds));
    }
    if (options.refuseIdleSeconds > 0) {
        arguments.push_back("--refuse-idle");
        arguments.push_back(std::to_string(options.refuseIdleSeconds));
    }
    for (size_t i = 0; i < options.extraUsers.size(); ++i) {
        const std::string variable = "KV_FTP_PASSWORD_" + std::to_string(i);
        arguments.push_back("--user");
        arguments.push_back(options.extraUsers[i].first + ":" + variable);
        environment.push_back(variable + "=" + options.extraUsers[i].second);
    }
    auto server = std::make_unique<ProgramServer>();
    std::string problem = server->Spawn(arguments, environment);
    if (!problem.empty()) throw std::runtime_error(problem);
    return server;
}

std::unique_ptr<FtpTestServer> StartScripted(const std::string& mode, const std::string& logPath,
                                             const std::string& listingPath) {
    auto server = std::make_unique<ProgramServer>();
    std::vector<std::string> arguments = {SystemPython(), ServerScript(), "scripted", mode, logPath};
    if (!listingPath.empty()) arguments.push_back(listingPath);
    std::string problem = server->Spawn(arguments, {});
    if (!problem.empty()) throw std::runtime_error(problem);
    return server;
}

std::unique_ptr<FtpTestServer> StartVsftpd(const std::string& workFolder,
                                           const std::string& password, std::string& skipReason) {
    VsftpdTlsOptions plain;
    plain.plain = true;
    return StartVsftpdTls(workFolder + "/home", workFolder + "/server", password, plain,
                          skipReason);
}

std::unique_ptr<FtpTestServer> StartVsftpdTls(const std::string& root, const std::string& workFolder,
                                              const std::string& password,
                                              const VsftpdTlsOptions& options,
                                              std::string& skipReason) {
    // Status 3: this machine cannot run it (the reason on standard output);
    // anything else but 0 is a fault of the fixture, never a quiet skip.
    std::filesystem::create_directories(workFolder);
    const std::string reasonFile = workFolder + "/cannot-run.txt";
    const int checked = RunCommand("'" + SystemPython() + "' '" + VsftpdScript() + "' --check >'" +
                                   reasonFile + "' 2>&1");
    if (checked == 3) {
        skipReason = ReadFile(reasonFile);
        return nullptr;
    }
    if (checked != 0) throw std::runtime_error("vsftpd_server.py --check failed: " + ReadFile(reasonFile));
    std::vector<std::string> arguments = {SystemPython(), VsftpdScript(), "--root", root,
                                          "--work", workFolder, "--lifetime", "300"};
    if (options.plain) {
        arguments.push_back("--plain");
    } else {
        arguments.insert(arguments.end(), {"--make-cert", "--cert-name", options.certificateName});
    }
    auto server = std::make_unique<ProgramServer>();
    std::string problem = server->Spawn(arguments, {}, password + "\n", "port ");
    if (!problem.empty()) throw std::runtime_error(problem);
    return server;
}

std::unique_ptr<FtpTestServer> StartTinyproxy(const std::string& workFolder,
                                              const std::vector<int>& connectPorts,
                                              std::string& skipReason) {
    const std::string program = "/usr/bin/tinyproxy";
    if (!FileExists(program)) {
        skipReason = "tinyproxy is not installed";
        return nullptr;
    }
    std::filesystem::create_directories(workFolder);
    const int port = UnusedPort();
    std::string config = "Port " + std::to_string(port) +
                         "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\n"
                         "LogLevel Connect\nLogFile \"" + workFolder + "/tinyproxy.log\"\n";
    for (int allowed : connectPorts) config += "ConnectPort " + std::to_string(allowed) + "\n";
    WriteFile(workFolder + "/tinyproxy.conf", config);
    auto server = std::make_unique<ProgramServer>();
    std::string problem =
        server->SpawnListening({program, "-d", "-c", workFolder + "/tinyproxy.conf"}, port);
    if (!problem.empty()) throw std::runtime_error(problem);
    return server;
}

std::unique_ptr<FtpTestServer> StartHostileProxy(const std::string& mode,
                                                 const std::string& logPath) {
    auto server = std::make_unique<ProgramServer>();
    std::string problem = server->Spawn({SystemPython(), ProxyScript(), mode, logPath}, {});
    if (!problem.empty()) throw std::runtime_error(problem);
    return server;
}

void PutServerFile(const std::string& path, const std::string& content, const DateTime& utc) {
    WriteFile(path, content);
    SetModifiedUtc(path, utc);
}

void PutServerFolder(const std::string& path, const DateTime& utc) {
    std::filesystem::create_directories(path);
    SetModifiedUtc(path, utc);
}

void IgnoreProxySettings() {
    for (const char* variable : {"ftp_proxy", "FTP_PROXY", "all_proxy", "ALL_PROXY"})
        ::unsetenv(variable);
}

}  // namespace kv::test
