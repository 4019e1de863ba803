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
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "files/Files.h"
#include "tests/common/TempFolder.h"

namespace kv::test {

namespace {

constexpr auto kStartLimit = std::chrono::seconds(10);
constexpr const char* kVsftpd = "/usr/sbin/vsftpd";
constexpr const char* kFixtureUser = "updates";
constexpr const char* kFixtureMarker = "kvupdate test fixture";

std::string ServerScript() { return std::string(KV_SOURCE_DIR) + "/tests/download/ftp_server.py"; }
std::string VsftpdScript() { return std::string(KV_SOURCE_DIR) + "/demo/vsftpd_server.py"; }

std::vector<char*> Argv(std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    return argv;
}

// Runs a program without a shell, feeding it stdinText, and gives its exit
// status (-1 when it could not run). Secrets go through stdin, never argv.
int RunProgram(std::vector<std::string> arguments, const std::string& stdinText = {}) {
    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0) return -1;
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        ::dup2(input[0], STDIN_FILENO);
        int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) ::dup2(null, STDOUT_FILENO);
        std::vector<char*> argv = Argv(arguments);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(input[0]);
    const bool fed = stdinText.empty() ||
                     ::write(input[1], stdinText.data(), stdinText.size()) ==
                         static_cast<ssize_t>(stdinText.size());
    ::close(input[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!fed) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool PortAcceptsConnections(int port) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool connected = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(s);
    return connected;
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
    using FtpTestServer::SpawnOnPort;
};

// vsftpd and the local user it serves; both go with the object. A lock file
// keeps test processes that run at the same time from sharing the user.
class VsftpdServer : public FtpTestServer {
public:
    ~VsftpdServer() override {
        Stop();
        if (userMade_) RunProgram({"/usr/sbin/userdel", "-f", kFixtureUser});
        if (lock_ >= 0) ::close(lock_);
    }

    // Gives a reason to skip when the machine has a real user of that name;
    // throws when the fixture fails.
    std::string Start(const std::string& workFolder, const std::string& password) {
        lock_ = ::open("/tmp/kvupdate-vsftpd-fixture.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock_ < 0 || ::flock(lock_, LOCK_EX) != 0)
            throw std::runtime_error("cannot lock the vsftpd fixture");
        if (passwd* existing = ::getpwnam(kFixtureUser)) {
            // A user left behind by an interrupted run of this fixture is ours
            // to remove; any other is a real account and stays untouched.
            if (std::strcmp(existing->pw_gecos, kFixtureMarker) != 0)
                return "a local user \"updates\" exists on this machine";
            RunProgram({"/usr/sbin/userdel", "-f", kFixtureUser});
        }
        const std::string home = workFolder + "/home";
        std::filesystem::create_directories(home);
        ::chmod(home.c_str(), 0755);
        // The user must be able to reach its home: a temporary folder is
        // private to its owner.
        for (std::filesystem::path folder = workFolder; folder != folder.parent_path();
             folder = folder.parent_path()) {
            std::error_code error;
            std::filesystem::permissions(folder, std::filesystem::perms::others_exec,
                                         std::filesystem::perm_options::add, error);
        }
        if (RunProgram({"/usr/sbin/useradd", "-M", "-d", home, "-s", "/bin/sh", "-c",
                        kFixtureMarker, kFixtureUser}) != 0)
            throw std::runtime_error("useradd failed");
        userMade_ = true;
        if (RunProgram({"/usr/sbin/chpasswd"}, std::string(kFixtureUser) + ":" + password + "\n") != 0)
            throw std::runtime_error("chpasswd failed");

        const int port = UnusedPort();
        const std::string config = workFolder + "/vsftpd.conf";
        std::ofstream out(config);
        out << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" << port
            << "\nbackground=NO\nanonymous_enable=NO\nlocal_enable=YES\nwrite_enable=NO\n"
               "chroot_local_user=YES\npam_service_name=vsftpd\nuse_localtime=NO\n"
               "port_enable=YES\nconnect_from_port_20=NO\nseccomp_sandbox=NO\n"
               "isolate=NO\nisolate_network=NO\nxferlog_enable=NO\ndirmessage_enable=NO\n"
               "delay_failed_login=0\n";
        out.close();
        std::string problem = SpawnOnPort({kVsftpd, config}, port);
        if (!problem.empty()) throw std::runtime_error(problem);
        return {};
    }

private:
    int lock_ = -1;
    bool userMade_ = false;
};

}  // namespace

FtpTestServer::~FtpTestServer() { Stop(); }

std::string FtpTestServer::Address() const { return "127.0.0.1:" + std::to_string(port_); }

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

std::string FtpTestServer::SpawnOnPort(const std::vector<std::string>& arguments, int port) {
    pid_ = ::fork();
    if (pid_ < 0) return "fork failed";
    if (pid_ == 0) {
        ::setpgid(0, 0);
        std::vector<std::string> copy = arguments;
        std::vector<char*> argv = Argv(copy);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    port_ = port;
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (PortAcceptsConnections(port)) return {};
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return arguments[0] + " ended at start with status " + std::to_string(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return arguments[0] + " did not listen on its port";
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
    if (::geteuid() != 0) {
        skipReason = "vsftpd runs only as root, and this test is not root";
        return nullptr;
    }
    if (::access(kVsftpd, X_OK) != 0) {
        skipReason = std::string(kVsftpd) + " is not installed";
        return nullptr;
    }
    auto server = std::make_unique<VsftpdServer>();
    skipReason = server->Start(workFolder, password);
    if (!skipReason.empty()) return nullptr;
    return server;
}

std::unique_ptr<FtpTestServer> StartVsftpdTls(const std::string& root, const std::string& workFolder,
                                              const std::string& password,
                                              const VsftpdTlsOptions& options,
                                              std::string& skipReason) {
    const std::string reasonFile = workFolder + ".why-not";
    if (RunCommand("'" + SystemPython() + "' '" + VsftpdScript() + "' --check >'" + reasonFile +
                   "' 2>&1") != 0) {
        skipReason = FileExists(reasonFile) ? ReadFile(reasonFile) : "vsftpd_server.py --check failed";
        return nullptr;
    }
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

void PutServerFile(const std::string& path, const std::string& content, const DateTime& utc) {
    WriteFile(path, content);
    SetModifiedUtc(path, utc);
}

void PutServerFolder(const std::string& path, const DateTime& utc) {
    std::filesystem::create_directories(path);
    SetModifiedUtc(path, utc);
}

}  // namespace kv::test
