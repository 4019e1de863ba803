// What the download does with the Linux side's own means: a network or mount
// namespace of the test's own, and the test program run again from /proc.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include "download/UpdateDownload.h"
#include "run/ServerAddress.h"
#include "run/SharedValues.h"
#include "run/UpdateConfig.h"
#include "tests/common/TempFolder.h"
#include "tests/download/DownloadFixture.h"
#include "tests/download/FtpTestServer.h"
#include "tests/download/UnreachableServer.h"

namespace kv::test {
namespace {

// A proxy in the caller's environment would take the tests' traffic off this
// machine: the fixture runs a download against a server with proxy settings
// that point nowhere.
TEST_F(DownloadFixture, ProxySettingsOfTheCallerAreNotUsed) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string proxy = "http://127.0.0.1:" + std::to_string(UnusedPort());
    EXPECT_EQ(RunCommand("ftp_proxy=" + proxy + " all_proxy=" + proxy +
                         " ALL_PROXY=" + proxy + " '" + self +
                         "' --gtest_filter=Servers/ServerDownload.PackageFromTheGivenFolderOverAnEarlierCopy/"
                         "PyftpdlibMlsd >/dev/null"),
              0);
}

// Host names are resolved only inside a network namespace of the test's own,
// so no query leaves this machine: the test runs itself again in one.
TEST_F(DownloadFixture, HostNotFoundIsReportedOnce) {
    if (std::getenv("KV_TEST_IN_OWN_NETWORK") == nullptr) {
        if (RunCommand("unshare -n true >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "cannot make a network namespace here (unshare -n)";
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        EXPECT_EQ(RunCommand("KV_TEST_IN_OWN_NETWORK=1 unshare -n '" + self +
                             "' --gtest_filter=DownloadFixture.HostNotFoundIsReportedOnce"),
                  0);
        return;
    }
    Config().Server = ParseServerAddress("kvupdate-test-host.invalid").address;
    InstallExe("kv.exe", Day(2008, 9, 10, 14, 0));

    mUpd::DownloadModule("kv");
    ExpectFolderBox();
    ASSERT_EQ(ui.messages.size(), 2u);
    EXPECT_EQ(ui.messages[0].text, std::string("Ошибка подключения!") + CR + "12007");
    ExpectReportedUnreachable(ui, 12007, "не найден");
}

// The download folder's disk fills up during the transfer: the report says
// so and where, and no partial file is left.
TEST_F(DownloadFixture, DiskFillingDuringTheTransferIsReportedAsSuch) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    std::filesystem::create_directories(temp / "srv/main");
    std::unique_ptr<FtpTestServer> server = StartPyftpdlib(temp / "srv", kPassword, true);
    PutServerFile(temp / "srv/main/base_db.zip", std::string(3 << 20, 'b'), Day(2008, 9, 11));
    Config().Server = server->Server();
    std::filesystem::create_directories(DownloadFolder());
    // In a mount namespace of the test's own, so that none is left behind.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", DownloadFolder().c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);

    mUpd::DownloadPackage("main", "base_db.zip");
    const auto contents = FolderContents(DownloadFolder());
    ::umount2(DownloadFolder().c_str(), MNT_DETACH);

    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text.rfind("Недостаточно места на диске для загрузки обновления "
                                        "main/base_db.zip" + std::string(CR) + "в папку " +
                                            DownloadFolder() + CR,
                                        0),
              0u)
        << ui.messages[0].text;
    EXPECT_TRUE(contents.empty()) << "a partial file was left";
}

}  // namespace
}  // namespace kv::test
