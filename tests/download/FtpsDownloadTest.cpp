// The update download over explicit FTPS (UpdateTLS=1) against vsftpd with
// TLS required for the login and the data, a certificate made at test time;
// and what happens with servers and certificates that must not be trusted.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "download/UpdateDownload.h"
#include "internet/Internet.h"
#include "platform/files/Files.h"
#include "run/SharedValues.h"
#include "run/UpdateConfig.h"
#include "tests/common/ScriptedFrontEnd.h"
#include "tests/common/TempFolder.h"
#include "tests/download/DownloadTest.h"
#include "tests/download/FtpTestServer.h"
#include "tests/download/FtpsFixture.h"
#include "tests/download/UnreachableServer.h"

namespace kv::test {
namespace {

// Why a download over TLS is not tried under Wine.
#define SKIP_TLS_TRANSFER_UNDER_WINE()                                                          \
    if (RunningUnderWine())                                                                     \
    GTEST_SKIP() << "Wine's Schannel takes the data connection's first records, which arrive "  \
                    "with the server's last handshake records, as handshake input and never "   \
                    "hands them back (Windows returns them as SECBUFFER_EXTRA): the listing "   \
                    "waits until the time-out"

// A real proxy set in the environment carries FTPS only as a tunnel: the
// download works, TLS end to end with the server, and the proxy saw only
// CONNECT requests to the server.
TEST_F(FtpsDownload, ProxyOfTheEnvironmentIsOnlyATunnel) {
    SKIP_TLS_TRANSFER_UNDER_WINE();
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
    EXPECT_NE(proxyLog.find("CONNECT " + server->AddressByName() + " HTTP/1.1"), std::string::npos)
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
    EXPECT_NE(proxyLog.find("CONNECT " + server->AddressByName()), std::string::npos) << proxyLog;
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

// The certificate names the server both ways; the host name is how the
// other tests reach it.
TEST_F(FtpsDownload, ModuleAndPackageOverTls) {
    SKIP_TLS_TRANSFER_UNDER_WINE();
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

TEST_F(FtpsDownload, ServerReachedByItsIpAddress) {
    if (RunningUnderWine())
        GTEST_SKIP() << "Schannel under Wine matches no certificate to an IP address; Windows "
                        "matches its IP address entry";
    START_SERVER_OR_SKIP();
    PutServerArchives();
    UseTls(ServerCa());
    Config().Server = server->Server();

    DownloadModuleAndPackage();

    EXPECT_TRUE(ui.messages.empty());
    EXPECT_EQ(ReadFile(Downloaded("kv512.zip")), moduleArchive);
    EXPECT_EQ(ReadFile(Downloaded("base_db.zip")), package);
}

// The failure that a certificate which does not verify leaves: the folder
// box, the listing's number, the plain report; nothing downloaded.
void ExpectUntrustedCertificateReported(const ScriptedFrontEnd& ui) {
    ASSERT_EQ(ui.errorBoxes.size(), 1u);
    EXPECT_EQ(ui.errorBoxes[0].line1, "Не открывается папка");
    ASSERT_EQ(ui.messages.size(), 2u);
    EXPECT_EQ(ui.messages[0].text, std::string("Ошибка подключения!") + CR + "12045");
    ExpectReportedUnreachable(ui, 12045, "не выдан доверенным центром сертификации");
    EXPECT_FALSE(FolderExists(DownloadFolder()) && !FolderContents(DownloadFolder()).empty());
}

// A chain that leads to no certificate of the CA file: another authority's
// file, or one that cannot be loaded.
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
        ExpectUntrustedCertificateReported(ui);
    }
}

// Without a CA file the system's store decides, and the server's own CA is
// not in it.
TEST_F(FtpsDownload, CertificateOfAnUntrustedCaWithoutACaFileIsRefused) {
    if (RunningUnderWine())
        GTEST_SKIP() << "Schannel under Wine accepts a certificate of an untrusted CA when no "
                        "CA file is given; Windows refuses it";
    START_SERVER_OR_SKIP();
    PutServerArchives();
    UseTls("");

    DownloadModuleAndPackage();

    ExpectUntrustedCertificateReported(ui);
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

}  // namespace
}  // namespace kv::test
