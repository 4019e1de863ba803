/*
 * Starts the FTP servers and HTTP proxies that the download tests talk to, each as a program of
 * its own on this machine. A start function builds the command line, lets a ProgramServer run it
 * and hands the object to the caller, who owns it; destroying it stops the program. A start that
 * fails throws with the text Spawn or SpawnListening returned. The vsftpd and tinyproxy starts can
 * also return null with a skip reason, which the caller must check before using the server. The
 * Put functions lay out files and folders with fixed times for a server to list.
 */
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

#include "platform/files/Files.h"
#include "tests/common/TempFolder.h"

namespace kv::test {

namespace {

// The scripts are run from the source tree that KV_SOURCE_DIR names at build time, so that tree
// must still be in place when the tests run.
std::string ServerScript() { return std::string(KV_SOURCE_DIR) + "/tests/servers/ftp_server.py"; }
std::string VsftpdScript() { return std::string(KV_SOURCE_DIR) + "/tests/servers/vsftpd_server.py"; }
std::string ProxyScript() { return std::string(KV_SOURCE_DIR) + "/tests/servers/http_proxy.py"; }

// Makes the two spawning methods of the base callable from the free functions below. It adds no
// state, and callers only see it as an FtpTestServer.
class ProgramServer : public FtpTestServer {
public:
    using FtpTestServer::Spawn;
    using FtpTestServer::SpawnListening;
};

}  // namespace

// Ties the program's life to the object, so it is also stopped when a failed ASSERT leaves the
// test early. Keep the object until the last transfer is over.
FtpTestServer::~FtpTestServer() { Stop(); }

std::string FtpTestServer::Address() const { return "127.0.0.1:" + std::to_string(port_); }

ServerAddress FtpTestServer::Server() const { return LoopbackServer(port_); }

std::string FtpTestServer::AddressByName() const { return "localhost:" + std::to_string(port_); }

// The same port as Server(), but under a host name, so that connecting has to resolve it first.
ServerAddress FtpTestServer::ServerByName() const {
    return ServerAddress{"localhost", port_, AddressByName()};
}

ServerAddress LoopbackServer(int port) {
    return ServerAddress{"127.0.0.1", port, "127.0.0.1:" + std::to_string(port)};
}

// Short form for the two usual cases. The third MLSD setting, Refused, can be had only through the
// options below.
std::unique_ptr<FtpTestServer> StartPyftpdlib(
    const std::string& root, const std::string& password, bool bMlsd,
    const std::vector<std::pair<std::string, std::string>>& extraUsers) {
    PyftpdlibOptions options;
    options.mlsd = bMlsd ? PyftpdlibOptions::Mlsd::Known : PyftpdlibOptions::Mlsd::Unknown;
    options.extraUsers = extraUsers;
    return StartPyftpdlib(root, password, options);
}

// Options left empty or at zero add no argument, so the script's own defaults hold for them.
std::unique_ptr<FtpTestServer> StartPyftpdlib(const std::string& root, const std::string& password,
                                              const PyftpdlibOptions& options) {
    std::vector<std::string> arguments = {SystemPython(), ServerScript(), "pyftpdlib", root};
    // Passwords travel in the environment, and the command line carries only the names of
    // variables.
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
    // Each further user gets a numbered variable. The first one, called "anna", adds the argument
    // "anna:KV_FTP_PASSWORD_0" and puts the password into KV_FTP_PASSWORD_0, so both sides must
    // use the same index.
    for (size_t i = 0; i < options.extraUsers.size(); ++i) {
        const std::string variable = "KV_FTP_PASSWORD_" + std::to_string(i);
        arguments.push_back("--user");
        arguments.push_back(options.extraUsers[i].first + ":" + variable);
        environment.push_back(variable + "=" + options.extraUsers[i].second);
    }
    auto server = std::make_unique<ProgramServer>();
    std::string problem = server->Spawn(arguments, environment);
    // An empty text means the program was started. Throwing destroys the server object, which
    // calls Stop.
    if (!problem.empty()) throw std::runtime_error(problem);
    return server;
}

// The mode, the log and the listing are told apart by position alone, so the listing has to come
// last, where it can be left out.
std::unique_ptr<FtpTestServer> StartScripted(const std::string& mode, const std::string& logPath,
                                             const std::string& listingPath) {
    auto server = std::make_unique<ProgramServer>();
    std::vector<std::string> arguments = {SystemPython(), ServerScript(), "scripted", mode, logPath};
    if (!listingPath.empty()) arguments.push_back(listingPath);
    std::string problem = server->Spawn(arguments, {});
    if (!problem.empty()) throw std::runtime_error(problem);
    return server;
}

// Runs vsftpd without TLS through the same path as the TLS start, so the check and the skip reason
// work alike. The served root and the server's own files get separate folders under workFolder.
std::unique_ptr<FtpTestServer> StartVsftpd(const std::string& workFolder,
                                           const std::string& password, std::string& skipReason) {
    VsftpdTlsOptions plain;
    plain.plain = true;
    return StartVsftpdTls(workFolder + "/home", workFolder + "/server", password, plain,
                          skipReason);
}

// Asks the script first whether this machine can run vsftpd, and starts it only then. Null comes
// back only with skipReason filled in.
std::unique_ptr<FtpTestServer> StartVsftpdTls(const std::string& root, const std::string& workFolder,
                                              const std::string& password,
                                              const VsftpdTlsOptions& options,
                                              std::string& skipReason) {
    // Status 3: this machine cannot run it (the reason on standard output);
    // anything else but 0 is a fault of the fixture, never a quiet skip.
    std::filesystem::create_directories(workFolder);
    const std::string reasonFile = workFolder + "/cannot-run.txt";
    // The quotes keep paths with blanks whole in the shell. Error output goes to the same file, so
    // that an unexpected failure can be thrown with its text as well; for that 2>&1 must stand
    // after the redirection to the file.
    const int checked = RunCommand("'" + SystemPython() + "' '" + VsftpdScript() + "' --check >'" +
                                   reasonFile + "' 2>&1");
    if (checked == 3) {
        skipReason = ReadFile(reasonFile);
        return nullptr;
    }
    if (checked != 0) throw std::runtime_error("vsftpd_server.py --check failed: " + ReadFile(reasonFile));
    std::vector<std::string> arguments = {SystemPython(), VsftpdScript(), "--root", root,
                                          "--work", workFolder, "--lifetime", "300"};
    // A plain server gets no certificate, and certificateName is then not looked at.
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
    // Chosen before the start, because the configuration file has to name the port.
    const int port = UnusedPort();
    std::string config = "Port " + std::to_string(port) +
                         "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\n"
                         "LogLevel Connect\nLogFile \"" + ServerSidePath(workFolder) + "/tinyproxy.log\"\n";
    // With ports listed, tinyproxy allows CONNECT to those alone. An empty list writes no such
    // line, and tinyproxy then allows CONNECT to any port.
    for (int allowed : connectPorts) config += "ConnectPort " + std::to_string(allowed) + "\n";
    WriteFile(workFolder + "/tinyproxy.conf", config);
    auto server = std::make_unique<ProgramServer>();
    // The -d option keeps tinyproxy in the foreground. Otherwise it would detach itself, and the
    // process started here would not be the one that serves.
    std::string problem =
        server->SpawnListening({program, "-d", "-c", workFolder + "/tinyproxy.conf"}, port);
    if (!problem.empty()) throw std::runtime_error(problem);
    return server;
}

// The proxy comes back as an FtpTestServer too, so Address() gives the proxy's address here.
std::unique_ptr<FtpTestServer> StartHostileProxy(const std::string& mode,
                                                 const std::string& logPath) {
    auto server = std::make_unique<ProgramServer>();
    std::string problem = server->Spawn({SystemPython(), ProxyScript(), mode, logPath}, {});
    if (!problem.empty()) throw std::runtime_error(problem);
    return server;
}

// The time is set last, since writing the content sets it to the present.
void PutServerFile(const std::string& path, const std::string& content, const DateTime& utc) {
    WriteFile(path, content);
    SetModifiedUtc(path, utc);
}

// Sets the time of the last folder in the path only. Adding a file to the folder afterwards
// changes its time again, so put the files in first.
void PutServerFolder(const std::string& path, const DateTime& utc) {
    std::filesystem::create_directories(path);
    SetModifiedUtc(path, utc);
}

}  // namespace kv::test
