// The update download over explicit FTPS (UpdateTLS=1) against vsftpd with
// TLS required for the login and the data, a certificate made at test time;
// and what happens with servers and certificates that must not be trusted.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <thread>

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "download/UpdateDownload.h"
#include "internet/Internet.h"
#include "platform/files/Files.h"
#include "run/SharedValues.h"
#include "run/UpdateConfig.h"
#include "tests/common/ScriptedFrontEnd.h"
#include "tests/common/TempFolder.h"
#include "tests/download/DownloadTest.h"
#include "tests/download/FtpTestServer.h"
#include "tests/download/UnreachableServer.h"

namespace kv::test {
namespace {

// Letters only, as the configured passwords are, and not a word that any
// protocol text could hold by chance.
std::string RandomPassword() {
    std::random_device random;
    std::string password = "tls";
    for (int i = 0; i < 12; ++i) password += static_cast<char>('a' + random() % 26);
    return password;
}

// Bytes that no protocol text holds, so finding a piece of them anywhere
// means the archive went in the clear.
std::string RandomArchive(size_t size) {
    std::mt19937_64 random{std::random_device{}()};
    std::string content = "PK\x03\x04";
    while (content.size() < size) content += static_cast<char>(random());
    return content;
}

// The download folders with kv.exe from 2008, and a password of its own.
class FtpsDownload : public DownloadTest {
protected:
    FtpsDownload() : DownloadTest(RandomPassword()) {}

    void SetUp() override {
        DownloadTest::SetUp();
        WriteFile(temp / "prog/kv.exe", "executable");
        SetModified(temp / "prog/kv.exe", 2008, 9, 10, 14, 0);
    }

    // vsftpd serving root, or a skip when this machine cannot run it.
    bool StartServer(const VsftpdTlsOptions& options = {}) {
        std::string skipReason;
        server = StartVsftpdTls(root, temp / "server", password, options, skipReason);
        if (!server) {
            skipReason_ = skipReason;
            return false;
        }
        Config().Server = server->Server();
        return true;
    }
    void UseTls(const std::string& caFile) {
        Config().UpdateTLS = true;
        Config().UpdateCAFile = caFile;
    }
    std::string ServerCa() const { return temp / "server/ca.pem"; }
    void PutServerArchives() {
        PutServerFile(root + "/kv/kv512.zip", moduleArchive, DateTime{2008, 9, 12, 6, 0, 0});
        PutServerFile(root + "/main/base_db.zip", package, DateTime{2008, 9, 12, 6, 0, 0});
    }
    void DownloadModuleAndPackage() {
        mUpd::DownloadModule("kv");
        mUpd::DownloadPackage("main", "base_db.zip");
    }

    const std::string root = temp / "srv";
    const std::string moduleArchive = RandomArchive(300 * 1024);
    const std::string package = RandomArchive(40 * 1024);
    std::unique_ptr<FtpTestServer> server;
    std::string skipReason_;
};

#define START_SERVER_OR_SKIP(...) \
    if (!StartServer(__VA_ARGS__)) GTEST_SKIP() << "vsftpd not run: " << skipReason_

// A proxy named in the environment, as a workstation has it, for one test.
class ProxyVariable {
public:
    ProxyVariable(const char* name, int port) : name_(name) {
        ::setenv(name, ("http://127.0.0.1:" + std::to_string(port)).c_str(), 1);
    }
    ~ProxyVariable() { ::unsetenv(name_); }
    ProxyVariable(const ProxyVariable&) = delete;
    ProxyVariable& operator=(const ProxyVariable&) = delete;

private:
    const char* name_;
};

// A real proxy set in the environment carries FTPS only as a tunnel: the
// download works, TLS end to end with the server, and the proxy saw only
// CONNECT requests to the server.
TEST_F(FtpsDownload, ProxyOfTheEnvironmentIsOnlyATunnel) {
    START_SERVER_OR_SKIP();
    std::string skipReason;
    std::unique_ptr<FtpTestServer> proxy = StartTinyproxy(temp / "proxy", {}, skipReason);
    if (!proxy) GTEST_SKIP() << skipReason;
    PutServerArchives();
    UseTls(ServerCa());
    const ProxyVariable variable("ftp_proxy", proxy->Port());

    DownloadModuleAndPackage();

    EXPECT_TRUE(ui.messages.empty());
    EXPECT_TRUE(ui.errorBoxes.empty());
    EXPECT_EQ(ReadFile(Downloaded("kv512.zip")), moduleArchive);
    EXPECT_EQ(ReadFile(Downloaded("base_db.zip")), package);
    proxy.reset();
    const std::string proxyLog = ReadFile(temp / "proxy/tinyproxy.log");
    EXPECT_NE(proxyLog.find("CONNECT " + server->Address() + " HTTP/1.1"), std::string::npos)
        << proxyLog;
    EXPECT_EQ(proxyLog.find("ftp://"), std::string::npos) << proxyLog;
}

// A proxy that refuses the tunnel (tinyproxy's CONNECT only to port 443)
// fails the connection as TLS that could not be had; nothing goes to the
// proxy as a request of its own.
TEST_F(FtpsDownload, ProxyThatRefusesTheTunnelFailsAsTls) {
    START_SERVER_OR_SKIP();
    std::string skipReason;
    std::unique_ptr<FtpTestServer> proxy = StartTinyproxy(temp / "proxy", {443}, skipReason);
    if (!proxy) GTEST_SKIP() << skipReason;
    PutServerArchives();
    UseTls(ServerCa());
    const ProxyVariable variable("all_proxy", proxy->Port());

    DownloadModuleAndPackage();

    ASSERT_EQ(ui.messages.size(), 2u);
    EXPECT_EQ(ui.messages[0].text, std::string("Ошибка подключения!") + CR + "12157");
    ExpectReportedUnreachable(ui, 12157, "прокси-сервер не пропустил защищённое соединение");
    EXPECT_FALSE(FolderExists(DownloadFolder()) && !FolderContents(DownloadFolder()).empty());
    proxy.reset();
    const std::string proxyLog = ReadFile(temp / "proxy/tinyproxy.log");
    EXPECT_NE(proxyLog.find("CONNECT " + server->Address()), std::string::npos) << proxyLog;
    EXPECT_EQ(proxyLog.find("ftp://"), std::string::npos) << proxyLog;
}

// A proxy that answers with a listing and an archive of its own is believed
// over plain FTP, as the system's proxy settings are; with TLS it gets
// neither the login nor a request, and nothing of it is downloaded.
TEST_F(FtpsDownload, HostileProxyGetsNothingInstalledOverTls) {
    // Its "greeting" on the tunnel is no FTP reply: waited for until the
    // reply time-out, shortened here from 60 s.
    const ShortTimeLimits limits({2, 2});
    const std::string proxyLog = temp / "proxy.log";
    std::unique_ptr<FtpTestServer> proxy = StartHostileProxy("own-files", proxyLog);
    Config().Server = LoopbackServer(UnusedPort());

    {
        const ProxyVariable variable("ftp_proxy", proxy->Port());
        mUpd::DownloadModule("kv");
        ASSERT_TRUE(ui.messages.empty()) << ui.messages[0].text;
        ASSERT_EQ(ReadFile(Downloaded("kv600.zip")), "PROXY ARCHIVE") << "the proxy is no attacker";
    }
    for (const char* name : {"ftp_proxy", "all_proxy"}) {
        SCOPED_TRACE(name);
        const FolderValues folders = Folders();
        ResetSharedValues();
        Folders() = folders;
        Config().Server = LoopbackServer(UnusedPort());
        Config().UpdatePassword = password;
        ui.messages.clear();
        RecreateFolder(DownloadFolder());
        WriteFile(proxyLog, "");
        UseTls("");
        const ProxyVariable variable(name, proxy->Port());

        DownloadModuleAndPackage();

        EXPECT_TRUE(FolderContents(DownloadFolder()).empty());
        EXPECT_NE(UpdateServerFailure(), 0u);
        EXPECT_TRUE(RunIncomplete());
        ASSERT_FALSE(ui.messages.empty());
        EXPECT_EQ(ui.messages[0].text.rfind("Ошибка подключения!", 0), 0u) << ui.messages[0].text;
        const std::string requests = ReadFile(proxyLog);
        EXPECT_EQ(requests.rfind("CONNECT " + Config().Server->text, 0), 0u) << requests;
        for (const char* forbidden : {"ftp://", "Authorization", "HEAD ", "GET "})
            EXPECT_EQ(requests.find(forbidden), std::string::npos) << forbidden << ":\n" << requests;
        EXPECT_EQ(requests.find(password), std::string::npos) << requests;
    }
}

// Over plain FTP through a proxy, the proxy's HTTP error is the failure of
// each command with the HTTP status as its number: never an empty folder.
TEST_F(FtpsDownload, ProxyErrorWithoutTlsIsAFailureWithItsNumber) {
    std::unique_ptr<FtpTestServer> proxy = StartHostileProxy("502", temp / "proxy.log");
    Config().Server = LoopbackServer(UnusedPort());
    const ProxyVariable variable("ftp_proxy", proxy->Port());

    DownloadModuleAndPackage();

    ASSERT_EQ(ui.errorBoxes.size(), 2u);
    EXPECT_EQ(ui.errorBoxes[0].line1, "Не открывается папка");
    ASSERT_EQ(ui.messages.size(), 2u);
    EXPECT_EQ(ui.messages[0].text, std::string("Ошибка подключения!") + CR + "502");
    EXPECT_EQ(ui.messages[1].text,
              std::string("Ошибка загрузки обновления, повторите попытку позже!") + CR +
                  "main/base_db.zip");
    EXPECT_TRUE(RunIncomplete());
    EXPECT_TRUE(FolderContents(DownloadFolder()).empty());
}

TEST_F(FtpsDownload, ModuleAndPackageOverTls) {
    START_SERVER_OR_SKIP();
    PutServerArchives();
    UseTls(ServerCa());

    DownloadModuleAndPackage();

    EXPECT_TRUE(ui.messages.empty());
    EXPECT_TRUE(ui.errorBoxes.empty());
    EXPECT_EQ(ReadFile(Downloaded("kv512.zip")), moduleArchive);
    EXPECT_EQ(ReadFile(Downloaded("base_db.zip")), package);
    EXPECT_EQ(FolderContents(DownloadFolder()), (std::vector<std::string>{"base_db.zip", "kv512.zip"}));
}

// A chain that leads to no certificate trusted here: the server's own CA is
// neither in the system's store nor in the CA file of another authority.
TEST_F(FtpsDownload, CertificatesThatDoNotVerifyAreRefused) {
    START_SERVER_OR_SKIP();
    PutServerArchives();
    const std::string otherCa = temp / "other-ca.pem";
    ASSERT_EQ(RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=other "
                         "-keyout '" + temp / "other-ca.key" + "' -out '" + otherCa +
                         "' >/dev/null 2>&1"),
              0);

    // Past the start-up check, which looks for a PEM certificate only.
    const std::string damagedCa = temp / "damaged-ca.pem";
    WriteFile(damagedCa,
              "-----BEGIN CERTIFICATE-----\nnot a certificate\n-----END CERTIFICATE-----\n");

    struct Case {
        const char* name;
        std::string caFile;
    };
    const Case cases[] = {
        {"the system's store", ""},
        {"another CA's file", otherCa},
        {"a CA file that cannot be loaded", damagedCa},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        ui.messages.clear();
        ui.errorBoxes.clear();
        // Each case is a run of its own.
        const FolderValues folders = Folders();
        const UpdateConfig config = Config();
        ResetSharedValues();
        Folders() = folders;
        Config() = config;
        UseTls(row.caFile);
        DownloadModuleAndPackage();
        ASSERT_EQ(ui.errorBoxes.size(), 1u);
        EXPECT_EQ(ui.errorBoxes[0].line1, "Не открывается папка");
        ASSERT_EQ(ui.messages.size(), 2u);
        EXPECT_EQ(ui.messages[0].text, std::string("Ошибка подключения!") + CR + "12045");
        ExpectReportedUnreachable(ui, 12045, "не выдан доверенным центром сертификации");
        EXPECT_FALSE(FolderExists(DownloadFolder()) && !FolderContents(DownloadFolder()).empty());
    }
}

TEST_F(FtpsDownload, CertificateOfAnotherHostName) {
    START_SERVER_OR_SKIP(VsftpdTlsOptions{false, "DNS:updates.example.org,IP:127.0.0.2"});
    PutServerArchives();
    UseTls(ServerCa());

    mUpd::DownloadModule("kv");

    ASSERT_EQ(ui.messages.size(), 2u);
    EXPECT_EQ(ui.messages[0].text, std::string("Ошибка подключения!") + CR + "12038");
    ExpectReportedUnreachable(ui, 12038, "выдан на другое имя");
    EXPECT_FALSE(FolderExists(DownloadFolder()));
}

// A client without TLS cannot log in where the server requires it: the
// server's refusal is a refused login.
TEST_F(FtpsDownload, PlainClientRefusedByTheServer) {
    START_SERVER_OR_SKIP();
    PutServerArchives();

    mUpd::DownloadModule("kv");

    ASSERT_EQ(ui.messages.size(), 2u);
    EXPECT_EQ(ui.messages[0].text, std::string("Ошибка подключения!") + CR + "12014");
    ExpectReportedUnreachable(ui, 12014, "неверный пароль учётной записи updates");
    EXPECT_FALSE(FolderExists(DownloadFolder()));
}

size_t Occurrences(const std::string& text, const std::string& piece) {
    size_t count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
    return count;
}

// pyftpdlib without TLS answers AUTH TLS with a refusal: the operation fails
// with its number, the login is never sent in the clear, and neither the
// listing nor the package's download tries again.
TEST_F(FtpsDownload, ServerWithoutTlsGetsNoLogin) {
    const std::string log = temp / "commands.log";
    std::filesystem::create_directories(root);
    PutServerArchives();
    PyftpdlibOptions options;
    options.commandLog = log;
    server = StartPyftpdlib(root, password, options);
    Config().Server = server->Server();
    UseTls("");

    DownloadModuleAndPackage();

    ASSERT_EQ(ui.messages.size(), 2u);
    EXPECT_EQ(ui.messages[0].text, std::string("Ошибка подключения!") + CR + "12157");
    ExpectReportedUnreachable(ui, 12157, "не поддерживает TLS");
    const std::string commands = ReadFile(log);
    EXPECT_EQ(Occurrences(commands, "AUTH TLS"), 1u) << commands;
    EXPECT_EQ(commands.find("USER"), std::string::npos) << commands;
    EXPECT_EQ(commands.find("PASS"), std::string::npos) << commands;
    EXPECT_TRUE(FolderContents(DownloadFolder()).empty());
}

// Every packet on the loopback interface of the test's own network
// namespace, as a capture tool sees them; the payloads are searched as one.
class LoopbackCapture {
public:
    LoopbackCapture() {
        socket_ = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
        if (socket_ < 0) return;
        // Room for a whole download's packets, so that none is dropped while
        // the reader waits for its turn.
        const int bufferBytes = 64 << 20;
        ::setsockopt(socket_, SOL_SOCKET, SO_RCVBUFFORCE, &bufferBytes, sizeof bufferBytes);
        sockaddr_ll address{};
        address.sll_family = AF_PACKET;
        address.sll_protocol = htons(ETH_P_ALL);
        address.sll_ifindex = static_cast<int>(::if_nametoindex("lo"));
        if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(socket_);
            socket_ = -1;
            return;
        }
        reader_ = std::thread([this] { Read(); });
    }
    ~LoopbackCapture() { Stop(); }
    bool Running() const { return socket_ >= 0; }
    // Stops the capture and gives what it saw.
    const std::string& Stop() {
        if (reader_.joinable()) {
            stop_ = true;
            reader_.join();
        }
        if (socket_ >= 0) ::close(socket_);
        socket_ = -1;
        return bytes_;
    }

private:
    void Read() {
        std::string buffer(65536 + 128, '\0');
        while (!stop_) {
            pollfd wait{socket_, POLLIN, 0};
            if (::poll(&wait, 1, 50) <= 0) continue;
            ssize_t got = ::recv(socket_, buffer.data(), buffer.size(), 0);
            if (got > 0) bytes_.append(buffer.data(), static_cast<size_t>(got));
        }
    }
    int socket_ = -1;
    std::atomic<bool> stop_{false};
    std::thread reader_;
    std::string bytes_;
};

bool BringUpLoopback() {
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::snprintf(request.ifr_name, sizeof request.ifr_name, "lo");
    bool up = ::ioctl(s, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ::ioctl(s, SIOCSIFFLAGS, &request) == 0;
    ::close(s);
    return up;
}

// Pieces of 16 bytes spread over the archive.
std::vector<std::string> Samples(const std::string& content) {
    std::vector<std::string> pieces;
    for (size_t at = 16; at + 16 <= content.size(); at += content.size() / 40)
        pieces.push_back(content.substr(at, 16));
    return pieces;
}

size_t CountFound(const std::string& traffic, const std::vector<std::string>& pieces) {
    size_t found = 0;
    for (const std::string& piece : pieces) found += traffic.find(piece) != std::string::npos;
    return found;
}

// Captures the loopback traffic of a download over TLS, and of the same
// download over plain FTP to show that the capture would see it: with TLS
// neither the login nor a byte of the archives is in the clear. The test
// runs itself again in a network namespace of its own, so that its capture
// holds its own traffic only.
TEST_F(FtpsDownload, NothingOfTheLoginOrTheArchivesInTheClear) {
    if (std::getenv("KV_TEST_IN_OWN_NETWORK") == nullptr) {
        if (RunCommand("unshare -n true >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "cannot make a network namespace here (unshare -n)";
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        EXPECT_EQ(RunCommand("KV_TEST_IN_OWN_NETWORK=1 unshare -n '" + self +
                             "' --gtest_filter=FtpsDownload.NothingOfTheLoginOrTheArchivesInTheClear"),
                  0);
        return;
    }
    ASSERT_TRUE(BringUpLoopback());
    START_SERVER_OR_SKIP();
    PutServerArchives();
    std::string skipReason;
    // With a proxy in the environment the traffic goes through it: its two
    // legs, to the proxy and from it to the server, are both on loopback.
    std::unique_ptr<FtpTestServer> proxy = StartTinyproxy(temp / "proxy", {}, skipReason);
    ASSERT_TRUE(proxy) << skipReason;

    UseTls(ServerCa());
    std::vector<std::pair<std::string, std::string>> tlsTraffic;  // (how, what was seen)
    for (const bool throughProxy : {false, true}) {
        SCOPED_TRACE(throughProxy ? "through the proxy" : "direct");
        std::optional<ProxyVariable> variable;
        if (throughProxy) variable.emplace("ftp_proxy", proxy->Port());
        RecreateFolder(DownloadFolder());
        LoopbackCapture overTls;
        ASSERT_TRUE(overTls.Running()) << "no packet capture here";
        DownloadModuleAndPackage();
        tlsTraffic.emplace_back(throughProxy ? "through the proxy" : "direct", overTls.Stop());
        ASSERT_TRUE(ui.messages.empty());
        ASSERT_EQ(ReadFile(Downloaded("kv512.zip")), moduleArchive);
        ASSERT_EQ(ReadFile(Downloaded("base_db.zip")), package);
    }
    proxy.reset();
    ASSERT_NE(ReadFile(temp / "proxy/tinyproxy.log").find("CONNECT " + server->Address()),
              std::string::npos)
        << "the download did not go through the proxy";

    // The plain server on the same files, the client without TLS.
    const std::string plainWork = temp / "plain";
    std::unique_ptr<FtpTestServer> plain = StartVsftpdTls(root, plainWork, password, {true}, skipReason);
    ASSERT_TRUE(plain) << skipReason;
    Config().Server = plain->Server();
    Config().UpdateTLS = false;
    RecreateFolder(DownloadFolder());
    LoopbackCapture inTheClear;
    DownloadModuleAndPackage();
    const std::string plainTraffic = inTheClear.Stop();
    ASSERT_TRUE(ui.messages.empty());

    struct Secret {
        const char* what;
        std::string bytes;
    };
    const Secret secrets[] = {{"the password", password},
                              {"the login", "USER updates"},
                              {"a listing command", "LIST"},
                              {"a transfer command", "RETR"}};
    for (const auto& [how, traffic] : tlsTraffic) {
        SCOPED_TRACE(how);
        // The switch to TLS itself is the one command in the clear.
        EXPECT_GE(Occurrences(traffic, "AUTH TLS\r\n"), 1u);
        for (const Secret& secret : secrets) {
            SCOPED_TRACE(secret.what);
            EXPECT_NE(plainTraffic.find(secret.bytes), std::string::npos) << "the capture missed it";
            EXPECT_EQ(traffic.find(secret.bytes), std::string::npos) << "sent in the clear over TLS";
        }
        // A piece can straddle two packets, so the plain capture need not
        // hold every one; most must be there for the capture to count.
        for (const std::string* archive : {&moduleArchive, &package}) {
            const std::vector<std::string> pieces = Samples(*archive);
            EXPECT_GE(CountFound(plainTraffic, pieces) * 2, pieces.size()) << "the capture missed it";
            EXPECT_EQ(CountFound(traffic, pieces), 0u) << "archive bytes in the clear over TLS";
        }
    }
}

}  // namespace
}  // namespace kv::test
