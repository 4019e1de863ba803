// Start-up in process: the command line, the settings store, the unzip
// library check, the data folder and the dated run folders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/Base_Func.h"
#include "app/DataFolderLock.h"
#include "app/RunBackupFolder.h"
#include "app/mMain.h"
#include "app/Вместо_ИНИ_файла.h"
#include "platform/errors/Errors.h"
#include "run/SharedValues.h"
#include "run/UpdateConfig.h"
#include "tests/common/ScriptedFrontEnd.h"
#include "tests/common/TempFolder.h"

namespace kv {
namespace {

using test::ReadFile;
using test::ScriptedFrontEnd;
using test::TempFolder;
using test::WriteFile;

namespace ini = Вместо_ИНИ_файла;

// Each test starts from the program's start state, with a settings folder of
// its own.
class StartUp : public ::testing::Test {
protected:
    void SetUp() override {
        ResetSharedValues();
        ini::ResetCurrentSection();
        setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
    }
    void TearDown() override {
        unsetenv("XDG_CONFIG_HOME");
        ResetSharedValues();
    }
    std::string StoreFile() const { return config / "Квелта.conf"; }

    TempFolder config;
    ScriptedFrontEnd answers;
};

// --- the command line -------------------------------------------------------

struct CommandLineCase {
    const char* name;
    const char* arguments;
    OptionFlags expected;
    std::vector<std::string> reported;  // the pieces named in the messages
};

OptionFlags Flags(bool db, bool sys, bool templ, bool silent, bool noInet, bool loadKV) {
    OptionFlags flags;
    flags.UpdDB = db;
    flags.UpdSys = sys;
    flags.UpdTempl = templ;
    flags.Silent = silent;
    flags.No_Inet = noInet;
    flags.LoadKV = loadKV;
    return flags;
}

TEST_F(StartUp, CommandLineTable) {
    const CommandLineCase cases[] = {
        {"no arguments", "", Flags(0, 0, 0, 0, 0, 0), {}},
        {"two options", "/Silent /UpdDB", Flags(1, 0, 0, 1, 0, 0), {}},
        {"first without slash, any case", "silent /updsys", Flags(0, 1, 0, 1, 0, 0), {}},
        {"every option",
         "/UpdDB /UpdSys /UpdTempl /Silent /No_Inet /LoadKV",
         Flags(1, 1, 1, 1, 1, 1),
         {}},
        {"upper case with slashes kept", "/NO_INET //LOADKV", Flags(0, 0, 0, 0, 1, 1), {}},
        {"unknown in the middle", "/Silent /Foo /UpdSys", Flags(0, 1, 0, 1, 0, 0), {"Foo"}},
        {"unknown alone keeps one slash", "/Foo", Flags(0, 0, 0, 0, 0, 0), {"Foo"}},
        {"unknown first without slash", "Foo /Silent", Flags(0, 0, 0, 1, 0, 0), {"Foo"}},
        {"two blanks leave a blank on the first piece",
         "/Silent  /UpdDB",
         Flags(1, 0, 0, 0, 0, 0),
         {"Silent "}},
        {"trailing blank and slash", "/UpdTempl /", Flags(0, 0, 1, 0, 0, 0), {}},
        {"same option twice", "/LoadKV /loadkv", Flags(0, 0, 0, 0, 0, 1), {}},
        {"no blank before the slash", "/Silent/UpdDB", Flags(0, 0, 0, 0, 0, 0), {"Silent/UpdDB"}},
        {"case kept in the message", "/sILENT /БазА", Flags(0, 0, 0, 1, 0, 0), {"БазА"}},
        // Letters that Unicode case mapping turns into the ASCII ones of a name
        // (long s, dotless i, Kelvin sign) are other letters, not the option.
        {"long s", "/\u017Filent /Upd\u017Fys", Flags(0, 0, 0, 0, 0, 0),
         {"\u017Filent", "Upd\u017Fys"}},
        {"dotless i", "S\u0131lent /No_\u0131net /No_Inet", Flags(0, 0, 0, 0, 1, 0),
         {"S\u0131lent", "No_\u0131net"}},
        {"Kelvin sign", "/Load\u212AV /loadkv", Flags(0, 0, 0, 0, 0, 1), {"Load\u212AV"}},
    };
    for (const CommandLineCase& row : cases) {
        SCOPED_TRACE(row.name);
        ResetSharedValues();
        answers.messages.clear();
        Base_Func::ParseCommandLine(row.arguments);
        const OptionFlags& got = Options();
        EXPECT_EQ(got.UpdDB, row.expected.UpdDB);
        EXPECT_EQ(got.UpdSys, row.expected.UpdSys);
        EXPECT_EQ(got.UpdTempl, row.expected.UpdTempl);
        EXPECT_EQ(got.Silent, row.expected.Silent);
        EXPECT_EQ(got.No_Inet, row.expected.No_Inet);
        EXPECT_EQ(got.LoadKV, row.expected.LoadKV);
        EXPECT_FALSE(got.Restore);
        ASSERT_EQ(answers.messages.size(), row.reported.size());
        for (size_t i = 0; i < row.reported.size(); ++i) {
            const test::ShownMessage& shown = answers.messages[i];
            EXPECT_EQ(shown.text, "Заданныый параметр командной строки - '/" + row.reported[i] +
                                      " не опознан!");
            EXPECT_EQ(shown.title, "");
            EXPECT_EQ(shown.module, "");
            EXPECT_EQ(shown.procedure, "");
            EXPECT_TRUE(shown.IsReport());
        }
    }
}

// /Restore takes the options' grammar; the run folder is checked only once
// the data folder is known, so no piece of it is reported here.
TEST_F(StartUp, RestoreWithAndWithoutARunFolder) {
    struct Case {
        const char* name;
        const char* arguments;
        bool restore;
        const char* run;
        const char* option;
        std::vector<std::string> reported;
    };
    const Case cases[] = {
        {"the newest", "/Restore", true, "", "Restore", {}},
        {"any case, no slash", "restore /Silent", true, "", "restore", {}},
        {"a named run", "/Restore:2026_12_26_1", true, "2026_12_26_1", "Restore:2026_12_26_1", {}},
        {"a name that is no run folder is kept for its message", "/RESTORE:../x", true, "../x",
         "RESTORE:../x", {}},
        {"another word that begins alike", "/Restored", false, "", "", {"Restored"}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        ResetSharedValues();
        answers.messages.clear();
        Base_Func::ParseCommandLine(row.arguments);
        EXPECT_EQ(Options().Restore, row.restore);
        EXPECT_EQ(Options().RestoreRun, row.run);
        EXPECT_EQ(Options().RestoreOption, row.option);
        ASSERT_EQ(answers.messages.size(), row.reported.size());
        for (size_t i = 0; i < row.reported.size(); ++i)
            EXPECT_EQ(answers.messages[i].text, "Заданныый параметр командной строки - '/" +
                                                    row.reported[i] + " не опознан!");
    }
}

// --- the settings store -----------------------------------------------------

TEST_F(StartUp, SectionTableAndCurrentSection) {
    const std::vector<std::string> expected = {"Data",
                                               "Documents",
                                               "Bl",
                                               "Prod",
                                               "MB",
                                               "Language",
                                               "Losses",
                                               "HelpSystem",
                                               "User",
                                               "UserInterface",
                                               "Documents\\TTK",
                                               "Documents\\TTKk",
                                               "Documents\\TK",
                                               "Documents\\TTKk_prom"};
    for (int i = 0; i < 14; ++i) EXPECT_EQ(ini::SectionName(i), expected[static_cast<size_t>(i)]);
    EXPECT_EQ(ini::SectionName(-1), "");
    EXPECT_EQ(ini::SectionName(14), "");

    EXPECT_EQ(ini::CurrentSection(), "");
    EXPECT_EQ(ini::ReadSetting(5, "x", "d"), "d");
    EXPECT_EQ(ini::CurrentSection(), "Language");
    ini::ReadSetting(14, "x", "d");
    EXPECT_EQ(ini::CurrentSection(), "Language");
    ini::ReadSetting(-1, "x", "d");
    EXPECT_EQ(ini::CurrentSection(), "Language");
    ini::ReadSetting(12, "x", "d");
    EXPECT_EQ(ini::CurrentSection(), "Documents\\TK");
}

TEST_F(StartUp, StoreFileWrittenByHand) {
    // As another program of the installation, or a person, leaves it.
    WriteFile(StoreFile(),
              "[Data]\n"
              "Dir_book=/srv/kv/Базы\n"
              "Padded=\"  two blanks  \"\n"
              "List=a, b,c\n"
              "[Documents]\n"
              "TTK=the section, not the group\n"
              "[Documents\\TTK]\n"
              "Width=1200\n"
              "[Documents\\TK]\n"
              "Width=800\n");
    EXPECT_EQ(ini::ReadSetting(0, "Dir_book", "-"), "/srv/kv/Базы");
    EXPECT_EQ(ini::ReadSetting(0, "Padded", "-"), "  two blanks  ");
    EXPECT_EQ(ini::ReadSetting(0, "List", "-"), "a, b, c");
    EXPECT_EQ(ini::ReadSetting(0, "Missing", " default kept as given "), " default kept as given ");
    EXPECT_EQ(ini::ReadSetting(10, "Width", "-"), "1200");
    EXPECT_EQ(ini::ReadSetting(12, "Width", "-"), "800");
    // Index 14 keeps "Documents\TK".
    EXPECT_EQ(ini::ReadSetting(14, "Width", "-"), "800");
    EXPECT_EQ(ini::ReadSetting(11, "Width", "-"), "-");
    EXPECT_EQ(ini::ReadSetting(1, "TTK", "-"), "the section, not the group");
}

TEST_F(StartUp, WrittenSettingsReadBackExactly) {
    EXPECT_THROW(ini::WriteSetting(99, "k", "v"), RuntimeError);  // no section chosen yet
    ini::WriteSetting(13, "Шрифт", "  Arial, 10  ");
    ini::WriteSetting(2, "Count", 42LL);
    ini::WriteSetting(0, "Dir_book", "/data/kv");
    EXPECT_EQ(ini::ReadSetting(13, "Шрифт", "-"), "  Arial, 10  ");
    EXPECT_EQ(ini::ReadSetting(2, "Count", "-"), "42");
    EXPECT_EQ(ini::ReadSetting(0, "Dir_book", "-"), "/data/kv");
    // A nested section is a group of its own, apart from its parent.
    EXPECT_EQ(ini::ReadSetting(1, "Шрифт", "-"), "-");
    EXPECT_EQ(ini::ReadSetting(13, "Шрифт", "-"), "  Arial, 10  ");
}

TEST_F(StartUp, MissingUnreadableOrDamagedStoreReadsAsDefaults) {
    EXPECT_EQ(ini::ReadSetting(0, "Dir_book", "def"), "def");  // no file at all

    WriteFile(StoreFile(), std::string("\xff\xfe\x00[Data\x01\nDir_book\x00=\x80\x81\n", 18));
    EXPECT_NO_THROW(ini::ReadSetting(0, "Dir_book", "def"));

    std::filesystem::remove(StoreFile());
    std::filesystem::create_directory(StoreFile());  // a folder in the file's place
    EXPECT_EQ(ini::ReadSetting(0, "Dir_book", "def"), "def");
    std::filesystem::remove(StoreFile());

    if (geteuid() != 0) {  // root reads a file whatever its mode
        WriteFile(StoreFile(), "[Data]\nDir_book=/x\n");
        chmod(StoreFile().c_str(), 0);
        EXPECT_EQ(ini::ReadSetting(0, "Dir_book", "def"), "def");
    }
}

TEST_F(StartUp, DataFolderFromSettingOrBesideTheProgram) {
    Folders().ProgramFolder = "/opt/kv";
    Base_Func::ResolveDataFolder();
    EXPECT_EQ(Folders().DataFolder, "/opt/kv/KV_Bases");

    Folders().ProgramFolder = "/";
    Base_Func::ResolveDataFolder();
    EXPECT_EQ(Folders().DataFolder, "/KV_Bases");

    WriteFile(StoreFile(), "[Data]\nDir_book=/srv/данные/\n");
    Base_Func::ResolveDataFolder();
    EXPECT_EQ(Folders().DataFolder, "/srv/данные/");
}

// --- kvupdate.ini -----------------------------------------------------------

TEST_F(StartUp, UpdateConfigFile) {
    TempFolder program;
    UpdateConfig none = ReadUpdateConfigFile(program / "kvupdate.ini");
    EXPECT_EQ(none.UpdateServer, "");
    EXPECT_EQ(none.UpdatePassword, "");
    EXPECT_EQ(none.UnzipLibraryAddress, "ftp:///base_lib/OCX/vbuzip10.dll");

    WriteFile(program / "kvupdate.ini",
              "\xEF\xBB\xBF; the update server\r\n"
              "[Other]\r\nUpdateServer=wrong\r\n"
              "[update]\r\n"
              "  updateserver = 127.0.0.1:2121 \r\n"
              "UpdatePassword=p;a=s,s #1\r\n");
    LoadUpdateConfig(program.Path());
    EXPECT_EQ(Config().UpdateServer, "127.0.0.1:2121");
    EXPECT_EQ(Config().UpdatePassword, "p;a=s,s #1");
    EXPECT_EQ(Config().UnzipLibraryAddress, "ftp://127.0.0.1:2121/base_lib/OCX/vbuzip10.dll");

    WriteFile(program / "kvupdate.ini",
              "[Update]\nUpdateServer=h\nUpdatePassword=\" quoted \"\n"
              "UnzipLibraryAddress=ftp://mirror/lib/vbuzip10.dll\n");
    LoadUpdateConfig(program.Path());
    EXPECT_EQ(Config().UpdatePassword, " quoted ");
    EXPECT_EQ(Config().UnzipLibraryAddress, "ftp://mirror/lib/vbuzip10.dll");
}

TEST_F(StartUp, UpdateConfigKeysGivenTwiceAndLineEnds) {
    struct Case {
        const char* name;
        std::string content;
        const char* server;
        const char* password;
    };
    const Case cases[] = {
        {"a key given twice keeps its first value",
         "[Update]\nUpdateServer=first\nUpdatePassword=one\nupdateserver=second\n"
         "UPDATEPASSWORD=two\n",
         "first", "one"},
        {"a second section of the name does not override",
         "[Update]\nUpdateServer=first\n[Other]\nUpdateServer=other\n[UPDATE]\n"
         "UpdateServer=second\nUpdatePassword=only here\n",
         "first", "only here"},
        {"an empty first value still counts",
         "[Update]\nUpdatePassword=\nUpdatePassword=late\nUpdateServer=h\n", "h", ""},
        {"CR LF line ends", "[Update]\r\nUpdateServer=h:21\r\nUpdatePassword=pw\r\n", "h:21",
         "pw"},
        {"CR LF after a quoted value", "[Update]\r\nUpdatePassword=\" pw \"\r\nUpdateServer=h\r\n",
         "h", " pw "},
        {"a lone CR ends the value", "[Update]\nUpdatePassword=pw\rUpdateServer=h\n", "h", "pw"},
        {"CR only, as an old editor writes", "[Update]\rUpdateServer=h\rUpdatePassword=pw", "h",
         "pw"},
        {"CR before the blanks of the line", "[Update]\nUpdatePassword=pw\r  \r\n\nUpdateServer=h",
         "h", "pw"},
    };
    TempFolder program;
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        WriteFile(program / "kvupdate.ini", row.content);
        const UpdateConfig config = ReadUpdateConfigFile(program / "kvupdate.ini");
        EXPECT_EQ(config.UpdateServer, row.server);
        EXPECT_EQ(config.UpdatePassword, row.password);
        EXPECT_EQ(config.UpdateServer.find('\r'), std::string::npos);
        EXPECT_EQ(config.UpdatePassword.find('\r'), std::string::npos);
    }
}

// UpdateTLS and UpdateCAFile: what is followed, and what is described as a
// problem (which the download pass reports and then skips itself for).
TEST_F(StartUp, UpdateConfigTlsKeys) {
    TempFolder program;
    const std::string ini = program / "kvupdate.ini";
    const std::string pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
    WriteFile(program / "ca.pem", pem);
    WriteFile(program / "empty.pem", "");
    WriteFile(program / "key.pem", "-----BEGIN PRIVATE KEY-----\nMIIB\n-----END PRIVATE KEY-----\n");
    struct Case {
        const char* name;
        std::string lines;
        bool tls;
        std::string caFile;
        std::string problem;  // empty for none
    };
    const std::string where = "В файле " + ini + " ";
    const Case cases[] = {
        {"neither key: plain FTP", "", false, "", ""},
        {"UpdateTLS=1", "UpdateTLS=1\n", true, "", ""},
        {"blanks and quotes around it", "updatetls = \"1\" \n", true, "", ""},
        {"UpdateTLS=0", "UpdateTLS=0\n", false, "", ""},
        {"UpdateTLS empty", "UpdateTLS=\n", false, "", ""},
        {"the first of two values counts", "UpdateTLS=1\nUpdateTLS=0\n", true, "", ""},
        {"yes is no value of it", "UpdateTLS=yes\n", false, "",
         where + "ключ UpdateTLS имеет значение \"yes\": допустимы 0 и 1."},
        {"nor 01", "UpdateTLS=01\n", false, "",
         where + "ключ UpdateTLS имеет значение \"01\": допустимы 0 и 1."},
        {"a CA file relative to the program folder", "UpdateTLS=1\nUpdateCAFile=ca.pem\n", true,
         program / "ca.pem", ""},
        {"an absolute CA file", "UpdateTLS=1\nUpdateCAFile=" + program / "ca.pem" + "\n", true,
         program / "ca.pem", ""},
        {"a CA file without UpdateTLS", "UpdateCAFile=ca.pem\n", false, program / "ca.pem",
         where + "задан ключ UpdateCAFile, но нет ключа UpdateTLS=1."},
        {"a CA file with UpdateTLS=0 written out: plain FTP", "UpdateTLS=0\nUpdateCAFile=ca.pem\n",
         false, program / "ca.pem", ""},
        {"a missing CA file", "UpdateTLS=1\nUpdateCAFile=gone.pem\n", true, program / "gone.pem",
         where + "ключ UpdateCAFile называет файл " + program / "gone.pem" + ": он не читается."},
        {"an empty CA file", "UpdateTLS=1\nUpdateCAFile=empty.pem\n", true, program / "empty.pem",
         where + "ключ UpdateCAFile называет файл " + program / "empty.pem" +
             ": в нём нет сертификата в формате PEM."},
        {"a key instead of a certificate", "UpdateTLS=1\nUpdateCAFile=key.pem\n", true,
         program / "key.pem",
         where + "ключ UpdateCAFile называет файл " + program / "key.pem" +
             ": в нём нет сертификата в формате PEM."},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        WriteFile(ini, "[Update]\nUpdateServer=h\nUpdatePassword=pw\n" + row.lines);
        const UpdateConfig config = ReadUpdateConfigFile(ini);
        EXPECT_EQ(config.UpdateTLS, row.tls);
        EXPECT_EQ(config.UpdateCAFile, row.caFile);
        EXPECT_EQ(config.Problems,
                  row.problem.empty() ? std::vector<std::string>{} : std::vector{row.problem});
    }
}

// --- the unzip library ------------------------------------------------------

class UnzipLibrary : public StartUp {
protected:
    void SetUp() override {
        StartUp::SetUp();
        Folders().ProgramFolder = root / "program";
        Folders().SystemFolder = root / "system";
        std::filesystem::create_directories(Folders().ProgramFolder);
        std::filesystem::create_directories(Folders().SystemFolder);
        Config().UnzipLibraryAddress = "ftp://updates.example/base_lib/OCX/vbuzip10.dll";
    }
    std::string InSystem() const { return Folders().SystemFolder + "/vbuzip10.dll"; }
    std::string InProgram() const { return Folders().ProgramFolder + "/vbuzip10.dll"; }
    TempFolder root;
};

TEST_F(UnzipLibrary, PresentInTheSystemFolder) {
    WriteFile(InSystem(), "system copy");
    WriteFile(InProgram(), "program copy");
    EXPECT_NO_THROW(Base_Func::CheckUnzipLibrary());
    EXPECT_EQ(ReadFile(InSystem()), "system copy");
    EXPECT_TRUE(answers.messages.empty());
}

TEST_F(UnzipLibrary, CopiedFromTheProgramFolder) {
    WriteFile(InProgram(), "program copy");
    EXPECT_NO_THROW(Base_Func::CheckUnzipLibrary());
    EXPECT_EQ(ReadFile(InSystem()), "program copy");
    EXPECT_TRUE(answers.messages.empty());
}

TEST_F(UnzipLibrary, MissingEverywhereStopsWithTheAddress) {
    std::filesystem::create_directory(InSystem());  // a folder of that name is no file
    EXPECT_THROW(Base_Func::CheckUnzipLibrary(), FatalStop);
    ASSERT_EQ(answers.messages.size(), 1u);
    EXPECT_EQ(answers.messages[0].text,
              "Не найдена библиотека vbuzip10.dll\r\rСписать библиотеку можно по адресу: "
              "ftp://updates.example/base_lib/OCX/vbuzip10.dll\r\rБиблиотека должна находится "
              "в системной папке Windows");
    EXPECT_EQ(answers.messages[0].title, "Базовые библиотеки");
    EXPECT_TRUE(answers.messages[0].IsReport());
}

TEST_F(UnzipLibrary, RefusedCopyReportsTheErrorAndTheFolderAndStops) {
    WriteFile(InProgram(), "program copy");
    const std::string folder = root / "no such folder";
    const char* saved = std::getenv("KV_SYSTEM_FOLDER");
    const std::string savedValue = saved != nullptr ? saved : "";
    struct Case {
        const char* name;
        bool fromEnvironment;
        bool namesTheVariable;
    };
    const Case cases[] = {
        {"the default folder", false, true},
        {"a folder the variable chose", true, false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        if (row.fromEnvironment) {
            setenv("KV_SYSTEM_FOLDER", folder.c_str(), 1);
        } else {
            unsetenv("KV_SYSTEM_FOLDER");
        }
        Folders().SystemFolder = folder;
        answers.messages.clear();
        EXPECT_THROW(Base_Func::CheckUnzipLibrary(), FatalStop);
        ASSERT_EQ(answers.messages.size(), 1u);
        const std::string& text = answers.messages[0].text;
        EXPECT_EQ(text.rfind("Ошибка выполнения функции! Возможно у Вас нет прав администратора. "
                             "Эти права требуются тоьлко для первого запуска, откройте "
                             "соответствующие права и повторите попытку.\r\rОписание: No such "
                             "file or directory",
                             0),
                  0u)
            << text;
        EXPECT_NE(text.find(" номер: 2\r\rСистемная папка: " + folder), std::string::npos)
            << text;
        EXPECT_EQ(text.find("KV_SYSTEM_FOLDER") != std::string::npos, row.namesTheVariable)
            << text;
        EXPECT_EQ(answers.messages[0].title, "");
    }
    if (saved != nullptr) {
        setenv("KV_SYSTEM_FOLDER", savedValue.c_str(), 1);
    } else {
        unsetenv("KV_SYSTEM_FOLDER");
    }
}

TEST_F(StartUp, UnhandledRunTimeErrorIsReported) {
    Base_Func::ReportUnhandledError(IndexOutOfRange("kvupdate"));
    Base_Func::ReportUnhandledError(std::runtime_error("bad state"));
    ASSERT_EQ(answers.messages.size(), 2u);
    EXPECT_EQ(answers.messages[0].text,
              "Ошибка выполнения программы\r\rОписание: Subscript out of range номер: 9");
    EXPECT_EQ(answers.messages[1].text, "Ошибка выполнения программы\r\rОписание: bad state");
    EXPECT_EQ(answers.messages[0].title, "Обновление системы");
}

// A listening local socket standing in for a display server.
class ListeningSocket {
public:
    explicit ListeningSocket(const std::string& path) : path_(path) {
        handle_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ::unlink(path.c_str());
        if (::bind(handle_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(handle_, 4) != 0)
            throw std::runtime_error("cannot listen on " + path);
    }
    ~ListeningSocket() {
        ::close(handle_);
        ::unlink(path_.c_str());
    }

private:
    std::string path_;
    int handle_ = -1;
};

TEST(FrontEndChoice, WindowsOnlyWhereTheyCanBeSeenOrWhenKV_UIAsks) {
    // An X display of our own, on a number no real server uses, and one that
    // nothing listens on.
    std::filesystem::create_directories("/tmp/.X11-unix");
    const int number = 5000 + static_cast<int>(::getpid() % 1000);
    const std::string reachable = ":" + std::to_string(number);
    const std::string reachableScreen = reachable + ".0";
    const std::string unreachable = ":" + std::to_string(number + 1000);
    ListeningSocket xServer("/tmp/.X11-unix/X" + std::to_string(number));
    TempFolder runtime;
    ListeningSocket waylandServer(runtime / "wayland-kv");

    struct Case {
        const char* display;
        const char* wayland;
        const char* platform;
        const char* ui;
        bool windows;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, nullptr, false},
        {reachable.c_str(), nullptr, nullptr, nullptr, true},
        {reachableScreen.c_str(), nullptr, nullptr, nullptr, true},
        {unreachable.c_str(), nullptr, nullptr, nullptr, false},
        {nullptr, "wayland-kv", nullptr, nullptr, true},
        {nullptr, "wayland-gone", nullptr, nullptr, false},
        // offscreen and minimal open anywhere and show nothing: no one could
        // answer a window there, unless KV_UI asks for windows.
        {nullptr, nullptr, "offscreen", nullptr, false},
        {reachable.c_str(), nullptr, "offscreen", nullptr, false},
        {nullptr, nullptr, "minimal", nullptr, false},
        {nullptr, nullptr, "minimal:enable_fonts", nullptr, false},
        // Plugin names are found without regard to case.
        {nullptr, nullptr, "OffScreen", nullptr, false},
        {unreachable.c_str(), nullptr, "XCB", nullptr, false},
        {nullptr, nullptr, "offscreen", "window", true},
        {nullptr, nullptr, "minimal", "window", true},
        {nullptr, nullptr, "offscreen", "terminal", false},
        {nullptr, nullptr, nullptr, "window", true},
        {nullptr, nullptr, "vnc:size=800x600", nullptr, true},
        // A platform that needs a display follows that display's rule.
        {nullptr, nullptr, "xcb", nullptr, false},
        {reachable.c_str(), nullptr, "xcb", nullptr, true},
        {unreachable.c_str(), nullptr, "xcb", nullptr, false},
        {nullptr, "wayland-kv", "wayland", nullptr, true},
        {nullptr, "wayland-gone", "wayland", nullptr, false},
        {nullptr, nullptr, "wayland-egl", nullptr, false},
        // The first platform of a list that opens is the one taken.
        {unreachable.c_str(), nullptr, "xcb;offscreen", nullptr, false},
        {reachable.c_str(), nullptr, "xcb;offscreen", nullptr, true},
        {unreachable.c_str(), nullptr, "xcb;vnc", nullptr, true},
        {reachable.c_str(), nullptr, "offscreen;xcb", nullptr, false},
        {nullptr, nullptr, ";", nullptr, false},
        {reachable.c_str(), nullptr, nullptr, "terminal", false},
        {reachable.c_str(), nullptr, nullptr, "other", true},
        {"", nullptr, nullptr, nullptr, false},
    };
    const char* names[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "KV_UI",
                           "XDG_RUNTIME_DIR"};
    std::vector<std::pair<std::string, std::string>> saved;
    for (const char* name : names) {
        if (const char* value = std::getenv(name)) saved.emplace_back(name, value);
    }
    for (const Case& row : cases) {
        const char* values[] = {row.display, row.wayland, row.platform, row.ui,
                                runtime.Path().c_str()};
        for (int i = 0; i < 5; ++i) {
            if (values[i] != nullptr) {
                setenv(names[i], values[i], 1);
            } else {
                unsetenv(names[i]);
            }
        }
        EXPECT_EQ(mMain::UseWindows(), row.windows)
            << (row.display ? row.display : "-") << " " << (row.wayland ? row.wayland : "-")
            << " " << (row.platform ? row.platform : "-") << " " << (row.ui ? row.ui : "-");
    }
    for (const char* name : names) unsetenv(name);
    for (const auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);
}

// --- the backup root and the run folders ------------------------------------

class RunFolders : public StartUp {
protected:
    void SetUp() override {
        StartUp::SetUp();
        Folders().DataFolder = data.Path();
    }
    std::string Backup(const std::string& name = {}) const {
        return name.empty() ? data / "backup" : data / ("backup/" + name);
    }
    TempFolder data;
};

TEST_F(RunFolders, NamesNumbersAndReuse) {
    mUpd::PrepareBackupRoot();
    ASSERT_TRUE(std::filesystem::is_directory(Backup()));

    const DateTime september5{2008, 9, 5, 23, 59, 0};
    for (const char* expected : {"2008_09_05_1", "2008_09_05_2", "2008_09_05_3"}) {
        Folders().RunBackupFolder.clear();
        mUpd::CreateRunBackupFolder(september5);
        EXPECT_EQ(Folders().RunBackupFolder, Backup(expected));
        EXPECT_TRUE(std::filesystem::is_directory(Backup(expected)));
    }
    // The next day starts again at 1.
    mUpd::CreateRunBackupFolder(DateTime{2008, 9, 6});
    EXPECT_EQ(Folders().RunBackupFolder, Backup("2008_09_06_1"));
    // A freed number is used again before higher ones.
    std::filesystem::remove(Backup("2008_09_05_2"));
    mUpd::CreateRunBackupFolder(september5);
    EXPECT_EQ(Folders().RunBackupFolder, Backup("2008_09_05_2"));
    // N has no leading zero, the month and the day have theirs.
    for (int n = 4; n <= 9; ++n)
        std::filesystem::create_directory(Backup("2012_12_31_" + std::to_string(n)));
    for (int n = 1; n <= 3; ++n)
        std::filesystem::create_directory(Backup("2012_12_31_" + std::to_string(n)));
    mUpd::CreateRunBackupFolder(DateTime{2012, 12, 31});
    EXPECT_EQ(Folders().RunBackupFolder, Backup("2012_12_31_10"));
    EXPECT_EQ(mUpd::RunFolderName(DateTime{987, 1, 2}, 5000), "0987_01_02_5000");
    EXPECT_TRUE(answers.messages.empty());
}

TEST_F(RunFolders, AllNumbersOfTheDayTaken) {
    mUpd::PrepareBackupRoot();
    const DateTime day{2024, 2, 29};
    for (int n = 1; n <= 4999; ++n) {
        std::filesystem::create_directory(Backup(mUpd::RunFolderName(day, n)));
    }
    mUpd::CreateRunBackupFolder(day);
    EXPECT_EQ(Folders().RunBackupFolder, Backup("2024_02_29_5000"));
    Folders().RunBackupFolder.clear();
    mUpd::CreateRunBackupFolder(day);
    EXPECT_EQ(Folders().RunBackupFolder, "");
    EXPECT_FALSE(std::filesystem::exists(Backup("2024_02_29_5001")));
    EXPECT_TRUE(answers.messages.empty());
}

// The message names the settings file that was read, and whether Dir_book
// came from it; the stop counts as a configuration problem.
TEST_F(RunFolders, MissingDataFolderStopsNamingTheSettingsFile) {
    struct Case {
        const char* name;
        bool dirBookSet;
        std::string sourceLine;
    };
    const Case cases[] = {
        {"Dir_book set", true,
         "Папка данных задана ключом Dir_book раздела [Data] в файле " + StoreFile()},
        {"Dir_book not set", false,
         "Ключ Dir_book раздела [Data] в файле " + StoreFile() +
             " не задан: взята папка KV_Bases в папке программы"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(StoreFile());
        if (row.dirBookSet) WriteFile(StoreFile(), "[Data]\nDir_book=" + data / "gone" + "\n");
        answers.messages.clear();
        ResetSharedValues();
        Folders().DataFolder = data / "gone";
        EXPECT_THROW(mUpd::PrepareBackupRoot(), FatalStop);
        ASSERT_EQ(answers.messages.size(), 1u);
        EXPECT_EQ(answers.messages[0].text, "Не найдена папка данных - " + data / "gone" + "\r" +
                                                row.sourceLine + "\rОбновление системы остановлено");
        EXPECT_EQ(answers.messages[0].title, "Обновление системы");
        EXPECT_TRUE(answers.messages[0].IsReport());
        EXPECT_FALSE(std::filesystem::exists(data / "gone"));
        EXPECT_EQ(FatalStopStatus(), kExitConfiguration);
    }
}

TEST_F(RunFolders, FileInTheWayStopsWithTheFolderNamed) {
    WriteFile(Backup(), "not a folder");
    EXPECT_THROW(mUpd::PrepareBackupRoot(), FatalStop);
    ASSERT_EQ(answers.messages.size(), 1u);
    EXPECT_EQ(answers.messages[0].text,
              "Не удалось создать папку - " + Backup() +
                  "\rНа этом месте уже есть файл с таким именем\rОбновление системы остановлено");

}

TEST_F(RunFolders, NameTakenByAFileOrALinkIsPassedOver) {
    mUpd::PrepareBackupRoot();
    WriteFile(Backup("2030_01_01_1"), "a file");
    std::filesystem::create_symlink(data / "nowhere", Backup("2030_01_01_2"));
    std::filesystem::create_directory(data / "elsewhere");
    std::filesystem::create_directory_symlink(data / "elsewhere", Backup("2030_01_01_3"));

    mUpd::CreateRunBackupFolder(DateTime{2030, 1, 1});

    EXPECT_EQ(Folders().RunBackupFolder, Backup("2030_01_01_4"));
    EXPECT_TRUE(std::filesystem::is_directory(Backup("2030_01_01_4")));
    EXPECT_EQ(ReadFile(Backup("2030_01_01_1")), "a file");
    EXPECT_TRUE(std::filesystem::is_symlink(Backup("2030_01_01_2")));
    EXPECT_FALSE(std::filesystem::exists(data / "nowhere"));
    EXPECT_TRUE(answers.messages.empty());
}

TEST_F(RunFolders, NoRightsStopsWithAMessage) {
    // Root may create folders anywhere, so the start runs in a child process
    // that has given up root's rights.
    chmod(data.Path().c_str(), 0555);
    const pid_t child = fork();
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        int outcome = 2;  // no fatal stop
        try {
            mUpd::PrepareBackupRoot();
        } catch (const FatalStop&) {
            const bool named = answers.messages.size() == 1 &&
                               answers.messages[0].text.find(Backup()) != std::string::npos;
            outcome = named ? 0 : 1;
        } catch (...) {
            outcome = 4;
        }
        _exit(outcome);
    }
    int status = 0;
    waitpid(child, &status, 0);
    chmod(data.Path().c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the message does not name the folder, 2: no stop";
    EXPECT_FALSE(std::filesystem::exists(Backup()));
}

}  // namespace
}  // namespace kv
