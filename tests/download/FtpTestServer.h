// Real FTP servers on 127.0.0.1 for the download tests: pyftpdlib (with and
// without MLSD), vsftpd (plain and over FTPS) with an account of its own, and a scripted
// server that misbehaves on purpose. Each listens on a free port and is
// stopped when its object goes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/system/DateTime.h"
#include "run/ServerAddress.h"

#include "tests/common/TempFolder.h"

namespace kv::test {

class FtpTestServer {
public:
    virtual ~FtpTestServer();
    // "127.0.0.1:<port>", the value for UpdateServer.
    std::string Address() const;
    // The same, as the configuration holds it once read.
    ServerAddress Server() const;
    // "localhost:<port>", the name the test certificates carry. libcurl
    // gives "localhost" 127.0.0.1 by itself, without asking any resolver,
    // and Schannel under Wine matches a certificate by name only.
    std::string AddressByName() const;
    ServerAddress ServerByName() const;
    int Port() const { return port_; }

protected:
    FtpTestServer() = default;
    // Starts the program, writes stdinText to its standard input, and waits
    // for its line portLinePrefix + "<n>"; empty on success, otherwise why it
    // did not start.
    std::string Spawn(const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment, const std::string& stdinText = {},
                      const std::string& portLinePrefix = "PORT ");
    // Starts the program and waits until it accepts connections on port.
    std::string SpawnListening(const std::vector<std::string>& arguments, int port);
    void Stop();

    int pid_ = -1;
    int port_ = 0;
    // Where the server's input and first line are kept, when they are files.
    std::unique_ptr<TempFolder> work_;
};

struct PyftpdlibOptions {
    enum class Mlsd { Known, Unknown, Refused };
    // Unknown: the server does not know MLSD and MLST; Refused: it knows MLSD
    // and denies it with 550.
    Mlsd mlsd = Mlsd::Known;
    // (name, password) pairs of further users.
    std::vector<std::pair<std::string, std::string>> extraUsers;
    // When set, every command the server receives is appended to this file
    // (a password as "PASS" alone).
    std::string commandLog;
    // When above 0, files are sent at this many bytes a second.
    int bytesPerSecond = 0;
    // When above 0, a control connection idle this long is closed by the server.
    double idleTimeoutSeconds = 0;
    // When above 0, the first command after this long idle gets "421" and
    // the server closes the connection.
    double refuseIdleSeconds = 0;
};

// pyftpdlib serving root to "updates" with the password; with bMlsd false the
// server does not know MLSD and MLST. Extra users are (name, password) pairs.
std::unique_ptr<FtpTestServer> StartPyftpdlib(
    const std::string& root, const std::string& password, bool bMlsd,
    const std::vector<std::pair<std::string, std::string>>& extraUsers = {});
std::unique_ptr<FtpTestServer> StartPyftpdlib(const std::string& root, const std::string& password,
                                              const PyftpdlibOptions& options);

// The scripted server in one of its modes (see tests/servers/ftp_server.py); every command
// it receives is appended to logPath. The modes "mlsd" and "list" serve the
// bytes of the file listingPath as the listing.
std::unique_ptr<FtpTestServer> StartScripted(const std::string& mode, const std::string& logPath,
                                             const std::string& listingPath = {});

// vsftpd over plain FTP, as StartVsftpdTls below, serving workFolder +
// "/home"; write the served files there after the start.
std::unique_ptr<FtpTestServer> StartVsftpd(const std::string& workFolder,
                                           const std::string& password, std::string& skipReason);

struct VsftpdTlsOptions {
    // Plain FTP instead of FTPS (TLS required for the login and the data).
    bool plain = false;
    // The subjectAltName of the server certificate, made at the start by
    // openssl and signed by a CA of its own (workFolder + "/ca.pem").
    std::string certificateName = "DNS:localhost,IP:127.0.0.1";
};

// vsftpd through tests/servers/vsftpd_server.py: its account "updates" exists only in
// a mount namespace of the server's own, so nothing of the machine's users
// changes and several can run at once. The server serves root. Gives nullptr
// with the reason in skipReason when this machine cannot run it.
std::unique_ptr<FtpTestServer> StartVsftpdTls(const std::string& root, const std::string& workFolder,
                                              const std::string& password,
                                              const VsftpdTlsOptions& options,
                                              std::string& skipReason);

// tinyproxy on 127.0.0.1, a real HTTP proxy, its log in workFolder +
// "/tinyproxy.log". It tunnels (CONNECT) only to connectPorts, or to any
// port when none are given. nullptr with the reason when it is not
// installed.
std::unique_ptr<FtpTestServer> StartTinyproxy(const std::string& workFolder,
                                              const std::vector<int>& connectPorts,
                                              std::string& skipReason);

// A proxy that answers by itself (see tests/servers/http_proxy.py): "own-files" offers a
// listing and an archive of its own, "502" refuses everything. Every request
// is appended to logPath.
std::unique_ptr<FtpTestServer> StartHostileProxy(const std::string& mode,
                                                 const std::string& logPath);

// 127.0.0.1 at the port, as the configuration holds it once read.
ServerAddress LoopbackServer(int port);

// A file or folder under root with its modification time set to the given UTC
// time, so that the servers list exactly that time.
// libcurl sends FTP through a proxy named in the environment; the tests talk
// to their servers on 127.0.0.1 only, whatever the caller's environment says.
void IgnoreProxySettings();

// Sets a variable of this process's environment where libcurl reads it, or
// removes it when value is null.
void SetEnvironmentValue(const char* name, const char* value);

// A path of ours as the servers on the Linux side name it (Wine's "Z:/x" is
// "/x" there), for the files that hold paths.
std::string ServerSidePath(const std::string& path);

// True when the test runs under Wine rather than on Windows itself.
bool RunningUnderWine();

void PutServerFile(const std::string& path, const std::string& content, const DateTime& utc);
void SetModifiedUtc(const std::string& path, const DateTime& utc);
void PutServerFolder(const std::string& path, const DateTime& utc);

}  // namespace kv::test
