// The update download against real FTP servers on 127.0.0.1: pyftpdlib with
// MLSD, pyftpdlib with LIST only, vsftpd, and a scripted server for the faults
// the others cannot show.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <thread>

#include "download/UpdateDownload.h"
#include "download/mFTP.h"
#include "internet/Internet.h"
#include "platform/files/Files.h"
#include "run/InstallState.h"
#include "run/SharedValues.h"
#include "run/UpdateConfig.h"
#include "tests/common/ScriptedFrontEnd.h"
#include "tests/common/TempFolder.h"
#include "tests/download/DownloadFixture.h"
#include "tests/download/DownloadTest.h"
#include "tests/download/FtpTestServer.h"
#include "tests/download/UnreachableServer.h"

namespace kv::test {
namespace {

// Runs module and package downloads, and the session calls beneath them, against local FTP
// servers, then compares the download folder, the reports and boxes in `ui`, and the commands the
// server logged. The parameterised tests put dated entries under `root`, point Config().Server at
// the server started in SetUp, and call mUpd. Other tests write the listing text themselves or
// start a server with a chosen fault. Logins are counted by the "PASS" lines of the command log.
// What `ui` records adds up over a test, so loops clear it before the next row, and an unchanged
// count after a further call means that the call reported nothing.
enum class ServerKind { PyftpdlibMlsd, PyftpdlibList, PyftpdlibMlsdRefused, Vsftpd };

// gtest appends the result to the test's name, so the names must differ from one another and hold
// no blanks or punctuation. The return after the switch serves a value outside the enumerators.
std::string KindName(const ::testing::TestParamInfo<ServerKind>& info) {
    switch (info.param) {
        case ServerKind::PyftpdlibMlsd: return "PyftpdlibMlsd";
        case ServerKind::PyftpdlibList: return "PyftpdlibListOnly";
        case ServerKind::PyftpdlibMlsdRefused: return "PyftpdlibMlsdRefused";
        case ServerKind::Vsftpd: return "Vsftpd";
    }
    return "Unknown";
}

// Counts the lines equal to `line` as a whole; a line that merely begins with it does not count.
// In "PASS\nRETR x\nPASS" the lines begin at 0, 5 and 12, and "PASS" is counted twice. A last line
// without a newline counts too, since the npos from find is cut to the text's size; `begin` then
// passes the end and the loop stops.
size_t CountLines(const std::string& text, const std::string& line) {
    size_t count = 0;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = std::min(text.find('\n', begin), text.size());
        count += text.compare(begin, end - begin, line) == 0;
        begin = end + 1;
    }
    return count;
}

// The same behaviours against each real server.
class ServerDownload : public DownloadFixture, public ::testing::WithParamInterface<ServerKind> {
protected:
    void SetUp() override {
        DownloadFixture::SetUp();
        if (GetParam() == ServerKind::Vsftpd) {
            std::string skipReason;
            server = StartVsftpd(temp / "vsftpd", kPassword, skipReason);
            // GTEST_SKIP returns from SetUp, so the null server is not dereferenced below, and
            // gtest does not run the test's body after it.
            if (!server) GTEST_SKIP() << "vsftpd not run: " << skipReason;
            // The entries go into a folder below the one given to StartVsftpd, whereas pyftpdlib
            // is handed `root` itself.
            root = temp / "vsftpd/home";
        } else {
            root = temp / "srv";
            std::filesystem::create_directories(root);
            PyftpdlibOptions options;
            // For PyftpdlibMlsd neither condition holds and the option keeps its default.
            if (GetParam() == ServerKind::PyftpdlibList) options.mlsd = PyftpdlibOptions::Mlsd::Unknown;
            if (GetParam() == ServerKind::PyftpdlibMlsdRefused)
                options.mlsd = PyftpdlibOptions::Mlsd::Refused;
            options.commandLog = commandLog;
            server = StartPyftpdlib(root, kPassword, options);
        }
        Config().Server = server->Server();
    }

    // The commands pyftpdlib received; vsftpd keeps no such log.
    bool HasCommandLog() const { return GetParam() != ServerKind::Vsftpd; }
    // A log that does not exist yet reads as empty, so a count of commands is then 0 and not a
    // failure to read.
    std::string Commands() const { return FileExists(commandLog) ? ReadFile(commandLog) : ""; }

    // The date is UTC, while InstallExe takes local time. An empty `folder` stands for the
    // server's start folder. A file's content follows from its name, so a test can tell which
    // entry was fetched.
    void PutEntry(const std::string& folder, const std::string& name, const DateTime& utc,
                  bool isFolder = false) {
        const std::string path = JoinPath(JoinPath(root, folder), name);
        if (isFolder)
            PutServerFolder(path, utc);
        else
            PutServerFile(path, ContentOf(name), utc);
    }

    // The names of a server folder in the order the server lists them.
    std::vector<std::string> ListedOrder(const std::string& folder) {
        std::vector<std::string> names;
        mFTP::FtpOpen();
        mFTP::FtpConnect(mUpd::ConfiguredServerSettings(), "", "");
        mFTP::FtpChangeDir(folder);
        net::FindData entry;
        net::HINTERNET find = net::FtpFindFirstFile(mFTP::hConnect, "*.*", entry);
        if (find != 0) {
            // FtpFindFirstFile has already filled `entry`, so the first name is stored before the
            // next one is asked for.
            do names.push_back(entry.FileName);
            while (net::InternetFindNextFile(find, entry));
        }
        // Closes the session opened above, so that the download under test opens its own and does
        // not begin in this folder.
        mFTP::FtpClose();
        return names;
    }

    std::unique_ptr<FtpTestServer> server;
    std::string root;
    // Set when the fixture is constructed, before SetUp hands the path to the server's options.
    const std::string commandLog = temp / "commands.log";
};

// An entry to be put on the server, with its date in UTC as PutEntry expects.
struct Entry {
    std::string name;
    DateTime utc;
    bool isFolder = false;
};

// One listing and its outcome. Rows run one after another against the same server, so a row must
// not rely on what an earlier one left.
struct RuleCase {
    const char* name;
    std::vector<Entry> entries;
    std::string expected;  // the name downloaded, empty for none
    // When set, `expected` still names the entry that is chosen, but its earlier copy must stay
    // and one report must appear.
    bool transferFails = false;
};

// The installed kv.exe is dated 10 September 2008, 14:00 local time.
const RuleCase kRuleCases[] = {
    {"same day and the day before: nothing",
     {{"kv510.zip", Day(2008, 9, 10, 23, 0)}, {"kv509.zip", Day(2008, 9, 9)}}, ""},
    {"next day: downloaded, over the earlier copy",
     {{"kv510.zip", Day(2008, 9, 10)}, {"kv511.zip", Day(2008, 9, 11, 0, 30)}}, "kv511.zip"},
    {"newest of several",
     {{"kv511.zip", Day(2008, 9, 11)}, {"kv513.zip", Day(2008, 9, 13)},
      {"kv512.zip", Day(2008, 9, 12)}},
     "kv513.zip"},
    {"any name counts", {{"readme.txt", Day(2009, 1, 1)}, {"kv600.zip", Day(2008, 12, 1)}},
     "readme.txt"},
    {"a folder newest: the transfer fails",
     {{"kv511.zip", Day(2008, 9, 11)}, {"kv512", Day(2008, 9, 12), true}}, "kv512", true},
};

// The rows show that the calendar day decides, not the hours between. With the executable at 14:00
// on the 10th, an entry of 23:00 on the 10th is passed over, while one of 00:30 on the 11th is
// taken.
TEST_P(ServerDownload, ModuleNewestEntryAtLeastADayLater) {
    for (const RuleCase& row : kRuleCases) {
        SCOPED_TRACE(row.name);
        ui.messages.clear();
        // Both folders are emptied because the server and the fixture last for all the rows; an
        // entry left from the row before could otherwise be the newest.
        RecreateFolder(JoinPath(root, "kv"));
        RecreateFolder(DownloadFolder());
        InstallExe("kv.exe", Day(2008, 9, 10, 14, 0));
        for (const Entry& entry : row.entries) {
            PutEntry("kv", entry.name, entry.utc, entry.isFolder);
            // Each entry gets an earlier copy reading "OLD " and its name, the folder entry
            // included. The content afterwards tells a replaced file from an untouched one.
            PutEarlierDownload(entry.name);
        }

        mUpd::DownloadModule("kv");

        EXPECT_TRUE(ui.errorBoxes.empty());
        if (row.transferFails) {
            ExpectOnlyReport(kDownloadFailed, "Обновление системы");
        } else {
            EXPECT_TRUE(ui.messages.empty());
        }
        for (const Entry& entry : row.entries) {
            // In the row with the folder, the chosen name matches but the transfer fails, so the
            // old content is expected there as well.
            const bool replaced = entry.name == row.expected && !row.transferFails;
            EXPECT_EQ(ReadFile(Downloaded(entry.name)),
                      replaced ? ContentOf(entry.name) : "OLD " + entry.name)
                << entry.name;
        }
        // Each entry already had its copy before the download, so a replacement leaves the count
        // as it was and a leftover temporary file would raise it.
        EXPECT_EQ(FolderContents(DownloadFolder()).size(), row.entries.size()) << "a stray file was left";
    }
}

TEST_P(ServerDownload, RecentEntryListedWithTimeOfDay) {
    // Within the last months servers print a time of day instead of the year.
    const std::time_t now = std::time(nullptr);
    std::tm installed{}, entry{};
    // Seven days lie between the two dates, so neither the difference between local time and UTC
    // nor the minutes dropped below can bring the entry within a day of the executable.
    const std::time_t tenDaysAgo = now - 10 * 86400, threeDaysAgo = now - 3 * 86400;
    installed = LocalFields(tenDaysAgo);
    entry = UtcFields(threeDaysAgo);
    // A tm counts years from 1900 and months from 0: March 2009 is held as 109 and 2, and becomes
    // 2009 and 3 here.
    InstallExe("kv.exe", Day(installed.tm_year + 1900, installed.tm_mon + 1, installed.tm_mday,
                             installed.tm_hour, installed.tm_min));
    PutEntry("kv", "kv700.zip",
             Day(entry.tm_year + 1900, entry.tm_mon + 1, entry.tm_mday, entry.tm_hour, 0));
    // This entry is old enough to be listed with its year, so the two date forms stand in one
    // listing and have to be compared with each other.
    PutEntry("kv", "kv699.zip", Day(2008, 1, 1));

    mUpd::DownloadModule("kv");

    EXPECT_TRUE(ui.messages.empty());
    EXPECT_EQ(ReadFile(Downloaded("kv700.zip")), ContentOf("kv700.zip"));
    EXPECT_EQ(FolderContents(DownloadFolder()), std::vector<std::string>{"kv700.zip"});
}

// The order in which a server lists equal dates is its own affair, so the test asks the server for
// it and does not assume the order of the names.
TEST_P(ServerDownload, FirstListedWinsATie) {
    InstallExe("kv.exe", Day(2008, 9, 10, 14, 0));
    for (const char* name : {"kv512a.zip", "kv512b.zip", "kv512c.zip"})
        PutEntry("kv", name, Day(2008, 9, 12, 6, 0));
    PutEntry("kv", "kv511.zip", Day(2008, 9, 11));
    std::vector<std::string> order = ListedOrder("kv");
    // Takes out the older entry, which cannot win. The three tied names keep their listed order,
    // and order[0] is the one expected.
    order.erase(std::remove(order.begin(), order.end(), "kv511.zip"), order.end());
    // Stops the test here if the listing was incomplete, before order[0] is read below.
    ASSERT_EQ(order.size(), 3u);

    mUpd::DownloadModule("kv");

    EXPECT_TRUE(ui.messages.empty());
    EXPECT_EQ(FolderContents(DownloadFolder()), std::vector<std::string>{order[0]});
}

TEST_P(ServerDownload, EmptyModuleFolderShowsNothing) {
    InstallExe("kv.exe", Day(2008, 9, 10, 14, 0));
    // The folder exists but holds nothing. Without it the folder change would fail and show a box,
    // which is the case of the next test.
    std::filesystem::create_directories(JoinPath(root, "kv"));

    mUpd::DownloadModule("kv");

    EXPECT_TRUE(ui.messages.empty());
    EXPECT_TRUE(ui.errorBoxes.empty());
    EXPECT_FALSE(FolderExists(DownloadFolder())) << "the folder is made only for a download";
}

// A failed change to the module's folder shows a box but does not end the operation: the listing
// is then that of the start folder, and its newest entry is taken by the same rule.
TEST_P(ServerDownload, MissingModuleFolderGoesOnInTheStartFolder) {
    InstallExe("kv.exe", Day(2008, 9, 10, 14, 0));
    // Dated 1 September, this folder is older than kv700.zip of the 20th and so is not chosen in
    // the first run.
    PutEntry("", "main", Day(2008, 9, 1), true);
    PutEntry("", "kv700.zip", Day(2008, 9, 20));

    mUpd::DownloadModule("kv");

    ExpectFolderBox();
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_EQ(ReadFile(Downloaded("kv700.zip")), ContentOf("kv700.zip"));

    // The start folder's newest entry a folder: its transfer fails.
    ui.errorBoxes.clear();
    // Gives the same folder the date 1 October, later than kv700.zip, so that it becomes the
    // newest entry. The box list was cleared because ExpectFolderBox demands exactly one.
    PutEntry("", "main", Day(2008, 10, 1), true);
    mUpd::DownloadModule("kv");
    ExpectFolderBox();
    ExpectOnlyReport(kDownloadFailed, "Обновление системы");
    // The copy from the first run is still there, and the failed transfer has added nothing beside
    // it.
    EXPECT_EQ(FolderContents(DownloadFolder()), std::vector<std::string>{"kv700.zip"});
}

TEST_P(ServerDownload, WrongPasswordIsReportedOnceAndEndsTheDownloads) {
    InstallExe("kv.exe", Day(2008, 9, 10, 14, 0));
    PutEntry("kv", "kv511.zip", Day(2008, 9, 11));
    PutEntry("main", "base_db.zip", Day(2008, 9, 11));
    // The server was started with kPassword in SetUp, so changing the configured password is
    // enough to have the login refused.
    Config().UpdatePassword = "wrong";

    mUpd::DownloadModule("kv");
    ExpectFolderBox();
    // One failure shows in three places: the box for the folder change, the listing's message with
    // its number, and the closing report that the server cannot be used.
    ASSERT_EQ(ui.messages.size(), 2u);
    EXPECT_EQ(ui.messages[0].text, std::string("Ошибка подключения!") + CR + "12014");
    EXPECT_EQ(ui.messages[0].title, "ftp-подключение");
    ExpectReportedUnreachable(ui, 12014, "неверный пароль учётной записи updates");
    // One refused login: the listing does not log in again after the folder
    // change was refused.
    if (HasCommandLog()) {
        EXPECT_EQ(CountLines(Commands(), "PASS"), 1u) << Commands();
    }

    // The remaining downloads neither connect nor report.
    mUpd::DownloadModule("kv");
    mUpd::DownloadPackage("main", "base_db.zip");
    // Nothing was cleared since the first call, so these are totals for the three downloads; the
    // last two have added no message and no box.
    EXPECT_EQ(ui.messages.size(), 2u);
    EXPECT_EQ(ui.errorBoxes.size(), 1u);
    EXPECT_FALSE(FolderExists(DownloadFolder()));
    if (HasCommandLog()) {
        EXPECT_EQ(CountLines(Commands(), "PASS"), 1u) << Commands();
    }
}

// Within a download pass the operations share one login, and each still
// starts in the start folder: the package's folder "main" is found after the
// module's folder "kv". After the pass, the next operation logs in anew.
TEST_P(ServerDownload, OperationsOfAPassShareOneLogin) {
    InstallExe("kv.exe", Day(2008, 9, 10, 14, 0));
    PutEntry("kv", "kv511.zip", Day(2008, 9, 11));
    PutEntry("main", "base_db.zip", Day(2008, 9, 11));
    {
        // The block sets the length of the pass: the login is shared while this object lives, and
        // the download after the block needs a new one.
        const net::KeptConnections pass;
        mUpd::DownloadModule("kv");
        mUpd::DownloadPackage("main", "base_db.zip");
        // Each operation has closed the handles it opened, although the login is still kept for
        // the next one; the kept connection does not count as an open handle.
        EXPECT_EQ(net::OpenHandleCount(), 0u);
    }
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_TRUE(ui.errorBoxes.empty());
    EXPECT_EQ(ReadFile(Downloaded("kv511.zip")), ContentOf("kv511.zip"));
    EXPECT_EQ(ReadFile(Downloaded("base_db.zip")), ContentOf("base_db.zip"));
    if (HasCommandLog()) {
        EXPECT_EQ(CountLines(Commands(), "PASS"), 1u) << Commands();
    }
    // Made for its login. The file is already there from the pass, so the test looks at the count
    // of "PASS" and not at the content.
    mUpd::DownloadPackage("main", "base_db.zip");
    EXPECT_TRUE(ui.messages.empty());
    if (HasCommandLog()) {
        // One login for the two downloads of the pass and one for the download after it.
        EXPECT_EQ(CountLines(Commands(), "PASS"), 2u) << Commands();
    }
}

// A package whose server entry (name, size, date) is the one installed last,
// or the one a restore holds, is not fetched again; a changed one is.
TEST_P(ServerDownload, PackageUnchangedOnTheServerIsNotFetchedAgain) {
    PutEntry("main", "base_db.zip", Day(2009, 3, 5, 12, 0));
    mUpd::DownloadPackage("main", "base_db.zip");
    ASSERT_TRUE(FileExists(Downloaded("base_db.zip")));
    // What the installer does with the download's note once it installed it.
    InstallState state = ReadInstallState(Folders().DataFolder).state;
    // The note is filed under the archive's name without ".zip".
    ASSERT_EQ(state.downloaded.count("base_db"), 1u);
    EXPECT_FALSE(state.downloaded.at("base_db").serverDate.empty());
    // The size noted is that of the file served: 9 bytes of fixed content and the 11 of
    // "base_db.zip", 20 in all.
    EXPECT_EQ(state.downloaded.at("base_db").size,
              static_cast<int64_t>(ContentOf("base_db.zip").size()));
    const InstalledArchive noted = state.downloaded.at("base_db");
    // Moves the note from `downloaded` to `installed`, so that the server's entry can be compared
    // with what was installed last.
    state.installed["base_db"] = noted;
    state.downloaded.clear();
    WriteInstallState(Folders().DataFolder, state);
    // With the file gone, its presence after the next call can come from nothing but a new
    // transfer.
    std::filesystem::remove(Downloaded("base_db.zip"));

    mUpd::DownloadPackage("main", "base_db.zip");
    EXPECT_FALSE(FileExists(Downloaded("base_db.zip")));

    // The installed note is cleared, so the hold alone has to keep the package from being fetched.
    state.installed.clear();
    state.holds["base_db"] = noted;
    WriteInstallState(Folders().DataFolder, state);
    mUpd::DownloadPackage("main", "base_db.zip");
    EXPECT_FALSE(FileExists(Downloaded("base_db.zip")));

    // The date stays the same and the size drops from 20 bytes to 18, so the size by itself must
    // mark the entry as changed, even though the hold is still in the state file.
    PutServerFile(JoinPath(JoinPath(root, "main"), "base_db.zip"), "a changed database",
                  Day(2009, 3, 5, 12, 0));
    mUpd::DownloadPackage("main", "base_db.zip");
    EXPECT_EQ(ReadFile(Downloaded("base_db.zip")), "a changed database");
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_TRUE(ui.errorBoxes.empty());
    if (HasCommandLog()) {
        // The first download and the changed archive; the two calls between them asked for no
        // transfer.
        EXPECT_EQ(CountLines(Commands(), "RETR base_db.zip"), 2u) << Commands();
    }
}

TEST_P(ServerDownload, PackageFromTheGivenFolderOverAnEarlierCopy) {
    PutEntry("main", "base_db.zip", Day(2001, 1, 1));
    // A copy of the same name, eight years newer, in the start folder. Were the change to "main"
    // ignored or the date preferred, this content would arrive instead.
    PutServerFile(JoinPath(root, "base_db.zip"), "the start folder's copy", Day(2009, 1, 1));
    PutEarlierDownload("base_db.zip");

    mUpd::DownloadPackage("main", "base_db.zip");

    EXPECT_TRUE(ui.messages.empty());
    EXPECT_TRUE(ui.errorBoxes.empty());
    EXPECT_EQ(ReadFile(Downloaded("base_db.zip")), ContentOf("base_db.zip"));
    EXPECT_EQ(FolderContents(DownloadFolder()), std::vector<std::string>{"base_db.zip"});
}

TEST_P(ServerDownload, PackageMissingOnTheServer) {
    // Puts a file into "main" so that the folder exists. The folder change then succeeds, no box
    // is shown, and the missing file is the one thing to fail.
    PutEntry("main", "templates.zip", Day(2008, 9, 11));
    PutEarlierDownload("system.zip");

    mUpd::DownloadPackage("main", "system.zip");

    EXPECT_TRUE(ui.errorBoxes.empty());
    ExpectOnlyReport(kDownloadFailed + CR + "main/system.zip", "Обновление системы");
    EXPECT_EQ(ReadFile(Downloaded("system.zip")), "OLD system.zip");
    EXPECT_EQ(FolderContents(DownloadFolder()), std::vector<std::string>{"system.zip"});

    // The failure is the item's own: the next download goes on.
    EXPECT_EQ(UpdateServerFailure(), 0u);
    mUpd::DownloadPackage("main", "templates.zip");
    // Still the one message from the missing package; the second download succeeded without a
    // report.
    EXPECT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ReadFile(Downloaded("templates.zip")), ContentOf("templates.zip"));
}

// Runs each of the tests above once for each kind of server, with KindName giving the last part of
// the test's name.
INSTANTIATE_TEST_SUITE_P(Servers, ServerDownload,
                         ::testing::Values(ServerKind::PyftpdlibMlsd, ServerKind::PyftpdlibList,
                                           ServerKind::PyftpdlibMlsdRefused, ServerKind::Vsftpd),
                         KindName);

// The session calls on their own, against pyftpdlib.
class SessionTest : public DownloadFixture {
protected:
    // Starts a server that knows a second account beside the usual one. Config().Server is not set
    // here: a test passes the address to FtpConnect itself or sets it before calling
    // ConfiguredServerSettings or mUpd.
    void SetUp() override {
        DownloadFixture::SetUp();
        std::filesystem::create_directories(temp / "srv/kv");
        server = StartPyftpdlib(temp / "srv", kPassword, true, {{"other", "secret"}});
    }
    std::unique_ptr<FtpTestServer> server;
};

TEST_F(SessionTest, AccountDefaultsAndExplicitAccount) {
    struct Account {
        const char* name;
        std::string user, password, configured;
        bool loggedIn;
    };
    // An empty user or password asks for the default, and a given one takes precedence over it.
    // The two defaults are independent: the last row keeps the default user but gives a password
    // of its own, and is refused.
    const Account accounts[] = {
        {"defaults: updates and the configured password", "", "", kPassword, true},
        {"explicit user and password", "other", "secret", "wrong", true},
        {"explicit password wins over the configured one", "updates", "wrong", kPassword, false},
        {"the default user with another's password", "", "secret", kPassword, false},
    };
    for (const Account& account : accounts) {
        SCOPED_TRACE(account.name);
        ui.errorBoxes.clear();
        mFTP::FtpOpen();
        mFTP::FtpConnect({server->Server(), account.configured, {}}, account.user,
                         account.password);
        // The folder "kv" exists, so a box here means that the login failed and not that the
        // folder is missing.
        mFTP::FtpChangeDir("kv");
        mFTP::FtpClose();
        EXPECT_EQ(ui.errorBoxes.size(), account.loggedIn ? 0u : 1u);
    }
}

TEST_F(SessionTest, FailedFolderChangeKeepsTheConnectionWhereItWas) {
    Config().Server = server->Server();
    PutServerFile(temp / "srv/kv/inner.zip", "x", Day(2008, 1, 1));
    PutServerFile(temp / "srv/top.zip", "x", Day(2008, 1, 1));
    mFTP::FtpOpen();
    mFTP::FtpConnect(mUpd::ConfiguredServerSettings(), "", "");
    // The first change succeeds and the second fails, hence one box. The two files tell the
    // folders apart: inner.zip lies in "kv" and top.zip in the start folder.
    mFTP::FtpChangeDir("kv");
    mFTP::FtpChangeDir("nowhere");
    EXPECT_EQ(ui.errorBoxes.size(), 1u);
    net::FindData entry;
    net::HINTERNET find = net::FtpFindFirstFile(mFTP::hConnect, "*.*", entry);
    ASSERT_NE(find, 0u);
    EXPECT_EQ(entry.FileName, "inner.zip");
    // inner.zip is the sole entry of "kv". The end of a listing is reported as a failed call, and
    // the last error tells it from a real failure, so it is read straight afterwards.
    EXPECT_FALSE(net::InternetFindNextFile(find, entry));
    EXPECT_EQ(net::GetLastError(), net::kErrorNoMoreFiles);
    mFTP::FtpClose();
}

TEST_F(SessionTest, CloseIsHarmlessAfterAFailedOpenOrConnect) {
    mFTP::FtpOpen();
    mFTP::FtpClose();
    // The session is gone: connecting on it fails and leaves no handle.
    mFTP::FtpConnect({server->Server(), kPassword, {}}, "", "");
    EXPECT_EQ(mFTP::hConnect, 0u);
    // With no connection the folder change fails in the ordinary way, with a box.
    mFTP::FtpChangeDir("kv");
    EXPECT_EQ(ui.errorBoxes.size(), 1u);
    // Closed twice in a row, and then once more with both handles set to 0 by hand. No result is
    // compared: these calls merely have to return.
    mFTP::FtpClose();
    mFTP::FtpClose();
    mFTP::hSession = 0;
    mFTP::hConnect = 0;
    mFTP::FtpClose();
}

TEST_F(SessionTest, RepaintsDuringATransferAtMostTenTimesASecond) {
    Config().Server = server->Server();
    // 48 MiB, or 50,331,648 bytes, so that the transfer goes on long enough for repaints to be
    // counted.
    WriteFile(temp / "srv/main/big.zip", std::string(48u << 20, 'z'));
    const auto start = std::chrono::steady_clock::now();
    mUpd::DownloadPackage("main", "big.zip");
    // Measured around the whole call, connecting included, so it is not shorter than the transfer
    // and the limit drawn from it is not too strict.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_EQ(std::filesystem::file_size(Downloaded("big.zip")), 48u << 20);
    EXPECT_GE(ui.repaints, 1);
    // One repaint may come at the start, followed by at most ten a second. If the call took 0.35
    // s, the product 3.5 is cut to 3 and four repaints are allowed.
    EXPECT_LE(ui.repaints, 1 + static_cast<int>(seconds * 10));
}

TEST_F(DownloadFixture, MissingExecutableOpensNoConnection) {
    const std::string log = temp / "commands.log";
    // The entry is dated 2030, so a download that did reach the server would find something new to
    // take.
    WriteFile(temp / "listing", "type=file;modify=20300101000000;size=4; kv600.zip\r\n");
    std::unique_ptr<FtpTestServer> server = StartScripted("mlsd", log, temp / "listing");
    Config().Server = server->Server();
    const std::string program = Folders().ProgramFolder + "/";

    mUpd::DownloadModule("kv");
    mUpd::DownloadModule("other");

    ASSERT_EQ(ui.messages.size(), 2u);
    // For the key "kv" the message gives the display name's executable; "other" has no display
    // name here and appears as itself.
    const std::string texts[] = {"Квелта.exe", "other.exe"};
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(ui.messages[i].text, "Не найден исполняющий модуль для обновлений " + program + texts[i]);
        EXPECT_EQ(ui.messages[i].title, "Обновление");
        EXPECT_EQ(ui.messages[i].module, "mUpd");
        EXPECT_EQ(ui.messages[i].procedure, "Update");
        EXPECT_TRUE(ui.messages[i].IsReport());
    }
    EXPECT_TRUE(ui.errorBoxes.empty());
    // A log that does not exist counts as no connection, as does an empty one; the existence test
    // comes first so that ReadFile is not called on a missing file.
    EXPECT_FALSE(FileExists(log) && !ReadFile(log).empty()) << "a connection was made";
}

TEST_F(DownloadFixture, DisplayNameExecutableStillUsesTheKeyFolder) {
    std::filesystem::create_directories(temp / "srv");
    std::unique_ptr<FtpTestServer> server = StartPyftpdlib(temp / "srv", kPassword, true);
    Config().Server = server->Server();
    InstallExe("Квелта.exe", Day(2008, 9, 10, 14, 0));
    PutServerFile(temp / "srv/kv/kv511.zip", ContentOf("kv511.zip"), Day(2008, 9, 11));
    // A folder under the display name with an entry a year newer. Had that name been used on the
    // server, kv999.zip would arrive in place of kv511.zip.
    PutServerFile(temp / "srv/Квелта/kv999.zip", ContentOf("kv999.zip"), Day(2009, 9, 11));

    mUpd::DownloadModule("kv");

    EXPECT_TRUE(ui.messages.empty());
    EXPECT_TRUE(ui.errorBoxes.empty());
    EXPECT_EQ(FolderContents(DownloadFolder()), std::vector<std::string>{"kv511.zip"});

    // Its date counts: a Квелта.exe newer than the archive takes nothing.
    RecreateFolder(DownloadFolder());
    // 08:00 on 11 September falls on the same day as kv511.zip, so the archive is not a day later
    // and nothing is fetched. The folder was emptied first, as kv511.zip was still in it.
    InstallExe("Квелта.exe", Day(2008, 9, 11, 8, 0));
    mUpd::DownloadModule("kv");
    EXPECT_TRUE(FolderContents(DownloadFolder()).empty());
}

// A kept connection the server closed for being idle is opened again without
// a word: whether the server closed it while it waited (its "421" and the
// closing wait on the socket) or answers the next command with "421" and
// closes it then.
TEST_F(DownloadFixture, KeptConnectionClosedByTheServerIsOpenedAgain) {
    struct Case {
        const char* name;
        double idleTimeoutSeconds, refuseIdleSeconds;
    };
    // Each row sets one of the two limits to one second and leaves the other at 0, so the two ways
    // of closing are met separately.
    const Case cases[] = {
        {"closed while idle", 1, 0},
        {"refused at the next command", 0, 1},
    };
    PutServerFile(temp / "srv/kv/kv511.zip", ContentOf("kv511.zip"), Day(2008, 9, 11));
    PutServerFile(temp / "srv/main/base_db.zip", ContentOf("base_db.zip"), Day(2008, 9, 11));
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        PyftpdlibOptions options;
        // A log for each row, so that the count of "PASS" at the end does not include the other
        // row's logins.
        options.commandLog = temp / (std::string(row.name) + ".log");
        options.idleTimeoutSeconds = row.idleTimeoutSeconds;
        options.refuseIdleSeconds = row.refuseIdleSeconds;
        std::unique_ptr<FtpTestServer> server = StartPyftpdlib(temp / "srv", kPassword, options);
        Config().Server = server->Server();
        InstallExe("kv.exe", Day(2008, 9, 10, 14, 0));
        // The download folder and the state file both lie in the data folder, so this drops the
        // first row's files together with its notes.
        RecreateFolder(Folders().DataFolder);
        {
            const net::KeptConnections pass;
            mUpd::DownloadModule("kv");
            // Longer than the one-second limit of either row, so the kept connection has gone idle
            // before the package asks for it.
            std::this_thread::sleep_for(std::chrono::milliseconds(1600));
            mUpd::DownloadPackage("main", "base_db.zip");
        }
        EXPECT_TRUE(ui.messages.empty());
        EXPECT_TRUE(ui.errorBoxes.empty());
        EXPECT_EQ(UpdateServerFailure(), 0u);
        EXPECT_EQ(ReadFile(Downloaded("kv511.zip")), ContentOf("kv511.zip"));
        EXPECT_EQ(ReadFile(Downloaded("base_db.zip")), ContentOf("base_db.zip"));
        // The login before the wait and the one after it. A count of 1 would mean that the server
        // had not closed the connection, and the row would have shown nothing.
        EXPECT_EQ(CountLines(ReadFile(options.commandLog), "PASS"), 2u);
    }
}

// The first operation to meet the failure may be a package's (no module
// executable is there to compare with): its own report comes first.
TEST_F(DownloadFixture, RefusedConnectionIsReportedOnce) {
    Config().Server = LoopbackServer(UnusedPort());

    mUpd::DownloadModule("kv");
    // This message is about the missing executable. The comparison date is looked for before
    // connecting, so no failure of the server is known yet.
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(UpdateServerFailure(), 0u) << "no connection was tried";

    ui.messages.clear();
    mUpd::DownloadPackage("main", "templates.zip");
    ExpectFolderBox();
    ASSERT_EQ(ui.messages.size(), 2u);
    EXPECT_EQ(ui.messages[0].text, kDownloadFailed + CR + "main/templates.zip");
    ExpectReportedUnreachable(ui, 12029, "не принимает соединения");

    // With the executable in place the module download no longer ends early for lack of it; the
    // remembered failure is what keeps it and the package quiet below.
    InstallExe("kv.exe", Day(2008, 9, 10, 14, 0));
    mUpd::DownloadModule("kv");
    mUpd::DownloadPackage("main", "base_db.zip");
    EXPECT_EQ(ui.messages.size(), 2u);
    EXPECT_EQ(ui.errorBoxes.size(), 1u);
}

TEST_F(DownloadFixture, DownloadFolderThatCannotBeMadeIsReported) {
    std::filesystem::create_directories(temp / "srv/main");
    std::unique_ptr<FtpTestServer> server = StartPyftpdlib(temp / "srv", kPassword, true);
    PutServerFile(temp / "srv/main/base_db.zip", "x", Day(2008, 9, 11));
    Config().Server = server->Server();
    // The data folder itself does not exist, so the download folder beneath it cannot be made. The
    // server and the package are in order, which leaves this as the one failure.
    Folders().DataFolder = temp / "gone";

    mUpd::DownloadPackage("main", "base_db.zip");

    EXPECT_TRUE(ui.errorBoxes.empty());
    ASSERT_EQ(ui.messages.size(), 1u);
    // Searching backwards from position 0 tests for a beginning. What follows the CR is left open
    // and printed if the check fails.
    EXPECT_EQ(ui.messages[0].text.rfind("Не создаётся папка для обновлений " + DownloadFolder() + CR, 0), 0u)
        << ui.messages[0].text;
    EXPECT_FALSE(FolderExists(temp / "gone"));
}

// Our scripted server with a listing that the test writes, in MLSD and in
// LIST (a server without MLSD, as vsftpd).
class ScriptedListing : public DownloadFixture {
protected:
    void SetUp() override {
        DownloadFixture::SetUp();
        InstallExe("kv.exe", Day(2008, 9, 10, 14, 0));
        // Both servers are given the path of one listing file before it is written;
        // DownloadFromListing fills it before it starts the download.
        mlsdServer = StartScripted("mlsd", mlsdLog, listing);
        listServer = StartScripted("list", listLog, listing);
    }
    // Lists the text through the server and runs DownloadModule "kv"; gives
    // the commands that the server received.
    std::string DownloadFromListing(FtpTestServer& server, const std::string& log,
                                    const std::string& text) {
        ui.messages.clear();
        ui.errorBoxes.clear();
        // Drops the downloads and the state file of an earlier call, so that checks on the data
        // folder speak of this call alone.
        RecreateFolder(Folders().DataFolder);
        WriteFile(listing, text);
        // The log is emptied while the server is running, so that what is returned holds the
        // commands of this call and not those of earlier ones.
        WriteFile(log, "");
        Config().Server = server.Server();
        mUpd::DownloadModule("kv");
        return ReadFile(log);
    }

    const std::string listing = temp / "listing";
    const std::string mlsdLog = temp / "mlsd.log", listLog = temp / "list.log";
    std::unique_ptr<FtpTestServer> mlsdServer, listServer;
};

// The scripted server sends a file NAME as "CONTENT NAME"; its listing gives that size.
std::string ScriptedSize(const std::string& name) { return std::to_string(8 + name.size()); }
// For safe.zip the size is 8 for "CONTENT " and 8 for the name, which gives
// "type=file;modify=20290101000000;size=16; safe.zip" and a line end. The size has to agree with
// what the server sends for that name.
std::string MlsdLine(const std::string& name, const char* modify) {
    return std::string("type=file;modify=") + modify + ";size=" + ScriptedSize(name) + "; " + name +
           "\r\n";
}
// The date is passed as text in the form a LIST prints, such as "Jan 01  2029"; the size is worked
// out as for MLSD.
std::string ListLine(const std::string& name, const char* date) {
    return "-rw-r--r--    1 0        0            " + ScriptedSize(name) + " " + date + " " + name +
           "\r\n";
}

// The newest entry is the one chosen, whatever its name; an unsafe name is then
// refused as a folder's transfer fails, and the older safe entry is not taken
// in its stead.
TEST_F(ScriptedListing, UnsafeNewestNameIsRefusedNotPassedOver) {
    // The names are std::string so that one can hold a NUL: "nul", the NUL and "name.zip" make the
    // 12 characters given with it.
    const std::pair<const char*, std::string> unsafeNames[] = {
        {"the parent folder as a file", ".."},
        {"this folder as a file", "."},
        {"a path", "a/b"},
        {"a path leaving the folder", "../escape.zip"},
        {"a backslash", "back\\slash.zip"},
        {"blanks only", "   "},
        {"a tab", "tab\tname.zip"},
        {"an escape sequence", "\x1b[2Jkv.zip"},
        {"DEL", "del\x7f.zip"},
        {"NUL", std::string("nul\0name.zip", 12)},
    };
    for (const auto& [what, name] : unsafeNames) {
        SCOPED_TRACE(what);
        for (bool isMlsd : {true, false}) {
            SCOPED_TRACE(isMlsd ? "MLSD" : "LIST");
            // In both forms safe.zip is dated 2029 and the other name 2030. The outcome therefore
            // shows that the refused name was chosen first, and that the choice was not made again
            // without it.
            const std::string commands =
                isMlsd ? DownloadFromListing(*mlsdServer, mlsdLog,
                                             MlsdLine("safe.zip", "20290101000000") +
                                                 MlsdLine(name, "20300101000000"))
                       : DownloadFromListing(*listServer, listLog,
                                             ListLine("safe.zip", "Jan 01  2029") +
                                                 ListLine(name, "Jan 01  2030"));
            EXPECT_TRUE(ui.errorBoxes.empty());
            ExpectOnlyReport(kDownloadFailed, "Обновление системы");
            // The refusal comes before the transfer: the server was not asked for the file, and
            // neither a download folder nor a state file was made.
            EXPECT_EQ(commands.find("RETR"), std::string::npos) << commands;
            EXPECT_TRUE(FolderContents(Folders().DataFolder).empty());
        }
    }
    // Not the newest, an unsafe name changes nothing.
    DownloadFromListing(*mlsdServer, mlsdLog,
                        MlsdLine("../escape.zip", "20280101000000") +
                            MlsdLine("safe.zip", "20290101000000"));
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_EQ(ReadFile(Downloaded("safe.zip")), "CONTENT safe.zip");
    // Beside the download folder only the state file, which notes the download.
    EXPECT_EQ(FolderContents(Folders().DataFolder),
              (std::vector<std::string>{"kvupdate.state", "updates"}));
}

// `ls -l` under a Russian locale prints the months in Russian and the total
// line as "итого". A listing with lines none of which can be read is a
// failure with its own number, never an empty folder.
TEST_F(ScriptedListing, RussianLsListings) {
    struct Case {
        const char* name;
        std::string listing;
        std::string downloaded;  // empty for none
        std::string report;      // empty for none
    };
    // The entries are close in date, so a month read wrongly would show. In the second row 6 May
    // must beat 5 May across two spellings of the month; in the third, 11 September is just one
    // day after the executable.
    const Case cases[] = {
        {"glibc's ru_RU",
         "итого 600\r\n"
         "-rw-r--r-- 1 root root 300460 мар  5  2009 kv512.zip\r\n"
         "-rw-r--r-- 1 root root 300460 фев  1  2009 kv511.zip\r\n",
         "kv512.zip", ""},
        {"genitive and nominative May, no group column",
         "-rw-r--r-- 1 ftp 300460 мая  5  2009 kv513.zip\n"
         "-rw-r--r-- 1 ftp 300460 май  6  2009 kv514.zip\n",
         "kv514.zip", ""},
        {"abbreviations with a dot, a name with blanks",
         "-rw-r--r-- 1 ftp ftp 300460 сент. 11  2008 kv 511.zip\n"
         "-rw-r--r-- 1 ftp ftp 300460 авг. 30  2008 kv510.zip\n",
         "kv 511.zip", ""},
        {"an empty folder", "итого 0\r\n", "", ""},
        {"nothing that can be read",
         "Имя файла      Размер\r\nkv512.zip      300460\r\n", "",
         std::string("Ошибка подключения!") + CR + "12152"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const std::string commands = DownloadFromListing(*listServer, listLog, row.listing);
        EXPECT_TRUE(ui.errorBoxes.empty());
        if (row.report.empty())
            EXPECT_TRUE(ui.messages.empty());
        else
            ExpectOnlyReport(row.report, "ftp-подключение");
        if (row.downloaded.empty()) {
            // The whole data folder is checked, so neither an empty nor an unreadable listing may
            // leave a download folder behind.
            EXPECT_TRUE(FolderContents(Folders().DataFolder).empty());
        } else {
            EXPECT_EQ(FolderContents(DownloadFolder()), std::vector<std::string>{row.downloaded});
            EXPECT_EQ(ReadFile(Downloaded(row.downloaded)), "CONTENT " + row.downloaded);
        }
        // The server does not know MLSD: LIST follows on the same login.
        // (On a busy machine libcurl may end that LIST on the server's early
        // "150"; it is then made again on a second connection.)
        const std::string firstLogin = commands.substr(0, commands.find("CONNECTED", 1));
        // The newlines on both sides make this a match of a whole line, so MLSD inside another
        // command's text would not do.
        EXPECT_NE(firstLogin.find("\nMLSD\n"), std::string::npos) << commands;
        EXPECT_LT(firstLogin.find("\nMLSD\n"), firstLogin.find("\nLIST\n")) << commands;
    }
}

// libcurl can call an active-mode listing done, with nothing in it, when the
// server's "150" is read before the server has connected back. Such a
// listing is not an empty folder: it is made again on a new connection
// (on a busy machine libcurl may also see the connection in time).
TEST_F(ScriptedListing, ReplyBeforeTheDataConnectionIsNotAnEmptyListing) {
    const std::string log = temp / "early.log";
    // A third server for this mode, reading the same listing file as the two from SetUp, which
    // take no part here.
    std::unique_ptr<FtpTestServer> server = StartScripted("early-150", log, listing);
    const std::string commands = DownloadFromListing(
        *server, log, ListLine("kv512.zip", "Mar  5  2009"));
    EXPECT_TRUE(ui.errorBoxes.empty());
    EXPECT_TRUE(ui.messages.empty());
    // The file can arrive only if its entry was seen in the end; an empty listing taken at its
    // word would give no message and no file either.
    EXPECT_EQ(ReadFile(Downloaded("kv512.zip")), "CONTENT kv512.zip") << commands;
}

// A server that stops answering or sending fails the call with the time-out
// number once the limits run out; shortened here from 30 s and 60 s.
TEST_F(DownloadFixture, SilentServersTimeOut) {
    // Must live until the end of the test, since the transfers further down have to run into the
    // shortened limits as well.
    const ShortTimeLimits limits({1, 1});
    InstallExe("kv.exe", Day(2008, 9, 10, 14, 0));
    {
        std::unique_ptr<FtpTestServer> server = StartScripted("silent", temp / "silent.log");
        Config().Server = server->Server();
        mUpd::DownloadModule("kv");
        ExpectFolderBox();
        // The listing's own message with the number comes first, followed by the closing report
        // about the server.
        ASSERT_EQ(ui.messages.size(), 2u);
        EXPECT_EQ(ui.messages[0].text, std::string("Ошибка подключения!") + CR + "12002");
        ExpectReportedUnreachable(ui, 12002, "не отвечает");
        // Neither the listing nor the next download waits out the time-out
        // a second time.
        mUpd::DownloadPackage("main", "base_db.zip");
        EXPECT_EQ(ui.messages.size(), 2u);
        // One connection for both downloads: after the first time-out neither the listing nor the
        // package tried again.
        EXPECT_EQ(CountLines(ReadFile(temp / "silent.log"), "CONNECTED"), 1u);
    }
    // These two modes fail in the transfer itself. It is called through mFTP and net, because mUpd
    // makes no further connection after the time-out above, and because the error number can be
    // read directly this way.
    for (const char* mode : {"stall-data", "no-data-connection"}) {
        SCOPED_TRACE(mode);
        std::unique_ptr<FtpTestServer> server = StartScripted(mode, temp / "stall.log");
        RecreateFolder(DownloadFolder());
        PutEarlierDownload("kv600.zip");
        mFTP::FtpOpen();
        mFTP::FtpConnect({server->Server(), kPassword, {}}, "", "");
        EXPECT_FALSE(net::FtpGetFile(mFTP::hConnect, "kv600.zip", Downloaded("kv600.zip"), false));
        EXPECT_EQ(net::GetLastError(), net::kErrorTimeout);
        mFTP::FtpClose();
        // The earlier copy is intact and alone in the folder, so the data of an unfinished
        // transfer neither overwrote it nor stayed beside it.
        EXPECT_EQ(ReadFile(Downloaded("kv600.zip")), "OLD kv600.zip");
        EXPECT_EQ(FolderContents(DownloadFolder()), std::vector<std::string>{"kv600.zip"});
    }
}

TEST_F(DownloadFixture, DataConnectionDroppedMidFileLeavesTheEarlierCopy) {
    // The three modes break off the transfer in different ways, and the outcome has to be the same
    // for each: one report, the old file, nothing beside it.
    for (const char* mode : {"drop-426", "drop-226", "drop-control"}) {
        SCOPED_TRACE(mode);
        ui.messages.clear();
        std::unique_ptr<FtpTestServer> server = StartScripted(mode, temp / "commands.log");
        Config().Server = server->Server();
        RecreateFolder(DownloadFolder());
        PutEarlierDownload("base_db.zip");

        mUpd::DownloadPackage("main", "base_db.zip");

        ExpectOnlyReport(kDownloadFailed + CR + "main/base_db.zip", "Обновление системы");
        // A broken transfer counts as the item's own failure and not the server's. That also lets
        // the next mode's download connect at all.
        EXPECT_EQ(UpdateServerFailure(), 0u) << "a transfer cut short ended the downloads";
        EXPECT_EQ(ReadFile(Downloaded("base_db.zip")), "OLD base_db.zip");
        EXPECT_EQ(FolderContents(DownloadFolder()), std::vector<std::string>{"base_db.zip"})
            << "a partial file was left";
    }
}

}  // namespace
}  // namespace kv::test
