// Servers that try to take more than a download may give: a data connection
// offered by another machine in active mode, a file without end, a file
// larger than the disk has room for, and bytes trickled to hold the run.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "download/UpdateDownload.h"
#include "internet/Internet.h"
#include "platform/files/Files.h"
#include "run/SharedValues.h"
#include "run/UpdateConfig.h"
#include "tests/download/DownloadTest.h"
#include "tests/download/FtpTestServer.h"

namespace kv::test {
namespace {

const std::string kDownloadFailed = "Ошибка загрузки обновления, повторите попытку позже!";

class UntrustedServer : public DownloadTest {
protected:
    UntrustedServer() : DownloadTest("pw") {}

    void SetUp() override {
        DownloadTest::SetUp();
        WriteFile(temp / "prog/kv.exe", "executable");
        SetModified(temp / "prog/kv.exe", 2008, 9, 10, 14, 0);
    }
    // The scripted server in the mode, listing kv600.zip with the size.
    void StartListing(const std::string& mode, const std::string& size) {
        WriteFile(listing, "type=file;modify=20300101000000;size=" + size + "; kv600.zip\r\n");
        WriteFile(log, "");
        server = StartScripted(mode, log, listing);
        Config().Server = server->Server();
    }
    std::string Commands() const { return ReadFile(log); }
    void PutEarlierDownload() { WriteFile(Downloaded("kv600.zip"), "OLD kv600.zip"); }
    // The earlier copy as it was, and nothing beside it.
    void ExpectEarlierDownloadAlone() {
        EXPECT_EQ(ReadFile(Downloaded("kv600.zip")), "OLD kv600.zip");
        EXPECT_EQ(FolderContents(DownloadFolder()), std::vector<std::string>{"kv600.zip"})
            << "a partial file was left";
    }
    void ExpectOnlyDownloadFailure() {
        EXPECT_TRUE(ui.errorBoxes.empty());
        ASSERT_EQ(ui.messages.size(), 1u);
        EXPECT_EQ(ui.messages[0].text, kDownloadFailed);
        EXPECT_EQ(UpdateServerFailure(), 0u) << "the item's failure ended the downloads";
        EXPECT_TRUE(RunIncomplete());
    }

    const std::string listing = temp / "listing";
    const std::string log = temp / "commands.log";
    std::unique_ptr<FtpTestServer> server;
};

// A machine that reaches the client's listening port before the server does
// gets its connection refused, for the listing as for the archive.
TEST_F(UntrustedServer, ActiveDataConnectionFromAnotherAddressIsRefused) {
    StartListing("foreign-retr", "17");
    std::filesystem::create_directories(DownloadFolder());
    PutEarlierDownload();

    mUpd::DownloadModule("kv");

    ExpectOnlyDownloadFailure();
    ExpectEarlierDownloadAlone();
    EXPECT_NE(Commands().find("RETR kv600.zip"), std::string::npos) << Commands();
    EXPECT_NE(RunIncompleteReason().find("ошибка 12030"), std::string::npos)
        << RunIncompleteReason();

    ui.messages.clear();
    StartListing("foreign-list", "17");
    mUpd::DownloadModule("kv");
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, std::string("Ошибка подключения!") + CR + "12030");
    EXPECT_EQ(Commands().find("RETR"), std::string::npos) << Commands();
    ExpectEarlierDownloadAlone();

    // The same server with the data connection from its own address.
    ui.messages.clear();
    StartListing("mlsd", "17");
    mUpd::DownloadModule("kv");
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_EQ(ReadFile(Downloaded("kv600.zip")), "CONTENT kv600.zip");
}

// A file sent without end stops at the size its listing gave, whether the
// server's SIZE reply names a far larger one or none.
TEST_F(UntrustedServer, EndlessFileStopsAtItsListedSize) {
    for (const char* mode : {"endless", "endless-no-size"}) {
        SCOPED_TRACE(mode);
        ResetSharedValues();
        Folders().ProgramFolder = temp / "prog";
        Folders().DataFolder = temp / "data";
        Folders().DownloadFolderName = "updates";
        Config().UpdatePassword = password;
        ui.messages.clear();
        StartListing(mode, "100000");
        std::filesystem::create_directories(DownloadFolder());
        PutEarlierDownload();

        mUpd::DownloadModule("kv");

        ExpectOnlyDownloadFailure();
        ExpectEarlierDownloadAlone();
        EXPECT_NE(RunIncompleteReason().find("ошибка 223"), std::string::npos)
            << RunIncompleteReason();
    }
}

// With signatures required, a signature file sent without end stops at
// 4 KiB, and its archive is not kept either.
TEST_F(UntrustedServer, EndlessSignatureStopsAtAFewKilobytes) {
    const std::string pub = temp / "kv.pub", key = temp / "kv.key";
    ASSERT_EQ(RunCommand("minisign -G -W -p '" + pub + "' -s '" + key + "' >/dev/null 2>&1"), 0)
        << "is the minisign package installed?";
    const std::string pubText = ReadFile(pub);
    const size_t lineEnd = pubText.find('\n');
    Config().UpdatePublicKey = pubText.substr(lineEnd + 1, pubText.find('\n', lineEnd + 1) - lineEnd - 1);
    WriteFile(listing, "type=file;modify=20300101000000;size=17; kv600.zip\r\n"
                       "type=file;modify=20300101000000;size=300; kv600.zip.minisig\r\n");
    server = StartScripted("endless-signature", log, listing);
    Config().Server = server->Server();
    std::filesystem::create_directories(DownloadFolder());
    PutEarlierDownload();

    mUpd::DownloadModule("kv");

    EXPECT_TRUE(ui.errorBoxes.empty());
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, kDownloadFailed + CR + "kv/kv600.zip.minisig");
    EXPECT_NE(Commands().find("RETR kv600.zip.minisig"), std::string::npos) << Commands();
    EXPECT_NE(RunIncompleteReason().find("ошибка 223"), std::string::npos)
        << RunIncompleteReason();
    ExpectEarlierDownloadAlone();
}

// A listed size beyond the download folder's free space is not fetched at
// all: the room message, and no transfer.
TEST_F(UntrustedServer, DownloadLargerThanTheFreeSpaceIsNotStarted) {
    StartListing("mlsd", "1125899906842624");  // 1 PiB

    mUpd::DownloadModule("kv");

    EXPECT_TRUE(ui.errorBoxes.empty());
    ASSERT_EQ(ui.messages.size(), 1u);
    const std::string& text = ui.messages[0].text;
    EXPECT_EQ(text.rfind(std::string("Недостаточно места на диске для загрузки обновления kv/kv600.zip") + CR +
                             "в папку " + DownloadFolder() + CR + "Требуется: 1024,0 ТБ, свободно: ",
                         0),
              0u)
        << text;
    EXPECT_TRUE(text.ends_with(std::string(CR) + CR + "Обновление не загружено.")) << text;
    EXPECT_EQ(ui.messages[0].title, "Обновление системы");
    EXPECT_EQ(Commands().find("RETR"), std::string::npos) << Commands();
    EXPECT_TRUE(FolderContents(DownloadFolder()).empty());
    EXPECT_TRUE(RunIncomplete());
}

// A listing that gives no size leaves nothing to bound the download by.
TEST_F(UntrustedServer, EntryWithoutASizeIsNotFetched) {
    WriteFile(listing, "type=file;modify=20300101000000; kv600.zip\r\n");
    server = StartScripted("mlsd", log, listing);
    Config().Server = server->Server();

    mUpd::DownloadModule("kv");

    ExpectOnlyDownloadFailure();
    EXPECT_EQ(Commands().find("RETR"), std::string::npos) << Commands();
}

// A server that sends slower than the floor fails the transfer as a
// time-out once the floor has not been reached for the stall time; the run
// then goes on. The limits are shortened here from 60 s.
TEST_F(UntrustedServer, TricklingServerTimesOut) {
    const ShortTimeLimits limits({5, 2, 1024});
    std::filesystem::create_directories(temp / "srv/main");
    PutServerFile(temp / "srv/main/base_db.zip", std::string(64 * 1024, 'b'),
                  DateTime{2008, 9, 12, 0, 0, 0});
    PutServerFile(temp / "srv/main/templates.zip", "small", DateTime{2008, 9, 12, 0, 0, 0});
    PyftpdlibOptions options;
    options.bytesPerSecond = 256;
    server = StartPyftpdlib(temp / "srv", password, options);
    Config().Server = server->Server();
    std::filesystem::create_directories(DownloadFolder());
    WriteFile(Downloaded("base_db.zip"), "OLD base_db.zip");

    mUpd::DownloadPackage("main", "base_db.zip");
    // Below the floor, but done before the stall time runs out.
    mUpd::DownloadPackage("main", "templates.zip");

    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, kDownloadFailed + CR + "main/base_db.zip");
    EXPECT_NE(RunIncompleteReason().find("ошибка 12002"), std::string::npos)
        << RunIncompleteReason();
    EXPECT_EQ(UpdateServerFailure(), 0u);
    EXPECT_EQ(ReadFile(Downloaded("base_db.zip")), "OLD base_db.zip");
    EXPECT_EQ(ReadFile(Downloaded("templates.zip")), "small");
    EXPECT_EQ(FolderContents(DownloadFolder()).size(), 2u) << "a partial file was left";
}

}  // namespace
}  // namespace kv::test
