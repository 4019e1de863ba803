// kvupdate.ini checked before the download pass: the file, the section, the
// server's address and the password, each problem in its own sentence that
// names the file and the key.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run/ServerAddress.h"
#include "run/UpdateConfig.h"
#include "tests/common/TempFolder.h"

namespace kv {
namespace {

using test::TempFolder;
using test::WriteFile;

const std::string kExpected =
    " (нужно имя или IP-адрес сервера, за которым может идти :порт от 1 до 65535)";
const std::string kInvalidServer =
    "ключ UpdateServer задан с ошибкой: нужно имя или IP-адрес сервера, за которым может идти "
    ":порт от 1 до 65535, без \"ftp://\", имени пользователя, пароля, папки и пробелов "
    "(значение ключа не показывается: в нём может быть пароль).";

TEST(ServerAddressCheck, AddressesAndTheirProblems) {
    struct Case {
        const char* text;
        const char* host;  // nullptr: refused
        long port;
        std::string problem;
    };
    const Case cases[] = {
        {"updates.example.ru", "updates.example.ru", 21, ""},
        {"updates.example.ru.", "updates.example.ru.", 21, ""},
        {"Update-1_srv:2121", "Update-1_srv", 2121, ""},
        {"127.0.0.1:65535", "127.0.0.1", 65535, ""},
        {"10.0.0.7:1", "10.0.0.7", 1, ""},
        {"[::1]", "[::1]", 21, ""},
        {"[fe80::1]:2121", "[fe80::1]", 2121, ""},
        {"xn--80ak6aa92e.xn--p1ai", "xn--80ak6aa92e.xn--p1ai", 21, ""},
        {"", nullptr, 0, "пуст" + kExpected},
        {"host:abc", nullptr, 0, "имеет значение \"host:abc\": порт \"abc\" не число" + kExpected},
        {"host:", nullptr, 0, "имеет значение \"host:\": после двоеточия нет номера порта" + kExpected},
        {"host:0", nullptr, 0, "имеет значение \"host:0\": порт 0 вне пределов от 1 до 65535" + kExpected},
        {"host:65536", nullptr, 0,
         "имеет значение \"host:65536\": порт 65536 вне пределов от 1 до 65535" + kExpected},
        {"host:0000021", nullptr, 0,
         "имеет значение \"host:0000021\": порт 0000021 вне пределов от 1 до 65535" + kExpected},
        {"ftp://host", nullptr, 0, "имеет значение \"ftp://host\": адрес пишется без \"ftp://\"" + kExpected},
        {"ftps://host:990", nullptr, 0,
         "имеет значение \"ftps://host:990\": адрес пишется без \"ftps://\"" + kExpected},
        {"my server", nullptr, 0, "имеет значение \"my server\": в нём есть пробел" + kExpected},
        {"host\t:21", nullptr, 0, "имеет значение \"host\t:21\": в нём есть пробел" + kExpected},
        {"host/kv", nullptr, 0, "имеет значение \"host/kv\": папка на сервере в нём не пишется" + kExpected},
        {"::1", nullptr, 0, "имеет значение \"::1\": адрес IPv6 пишется в квадратных скобках" + kExpected},
        {"[::1", nullptr, 0, "имеет значение \"[::1\": нет закрывающей скобки \"]\"" + kExpected},
        {"[::1]2121", nullptr, 0, "имеет значение \"[::1]2121\": после \"]\" нужно двоеточие" + kExpected},
        {"[host]", nullptr, 0, "имеет значение \"[host]\": \"[host]\" не адрес IPv6" + kExpected},
        {"300.1.1.1", nullptr, 0,
         "имеет значение \"300.1.1.1\": \"300.1.1.1\" не имя сервера и не IP-адрес" + kExpected},
        {"12345", nullptr, 0, "имеет значение \"12345\": \"12345\" не имя сервера и не IP-адрес" + kExpected},
        {"a..b", nullptr, 0, "имеет значение \"a..b\": \"a..b\" не имя сервера и не IP-адрес" + kExpected},
        {":21", nullptr, 0, "имеет значение \":21\": \"\" не имя сервера и не IP-адрес" + kExpected},
        {"обновления.рф", nullptr, 0,
         "имеет значение \"обновления.рф\": \"обновления.рф\" не имя сервера и не IP-адрес" + kExpected},
        {"host;21", nullptr, 0, "имеет значение \"host;21\": \"host;21\" не имя сервера и не IP-адрес" + kExpected},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.text);
        const ServerAddressCheck check = ParseServerAddress(row.text);
        EXPECT_EQ(check.problem, row.problem);
        ASSERT_EQ(check.address.has_value(), row.host != nullptr);
        if (!check.address) continue;
        EXPECT_EQ(check.address->host, row.host);
        EXPECT_EQ(check.address->port, row.port);
    }
}

// A user and password written into the address must not reach the message.
TEST(ServerAddressCheck, CredentialsInTheAddressAreNotRepeated) {
    for (const char* text : {"updates:qwert@host", "ftp://updates:qwert@host:21"}) {
        SCOPED_TRACE(text);
        const ServerAddressCheck check = ParseServerAddress(text);
        EXPECT_FALSE(check.address);
        EXPECT_EQ(check.problem,
                  "содержит \"@\": имя пользователя и пароль в нём не пишутся, пароль задаёт ключ "
                  "UpdatePassword" + kExpected);
    }
}

TEST(UpdateConfigProblems, EachProblemNamesTheFileAndTheKey) {
    TempFolder program;
    const std::string ini = program / "kvupdate.ini";
    const std::string in = "В файле " + ini + " ";
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> problems;
    };
    const Case cases[] = {
        {"server and password", "[Update]\nUpdateServer=127.0.0.1:2121\nUpdatePassword=pw\n", {}},
        {"an empty password written out is one", "[Update]\nUpdateServer=h\nUpdatePassword=\n", {}},
        {"an empty file", "", {in + "нет раздела [Update] с ключами UpdateServer и UpdatePassword."}},
        {"the keys in another section",
         "[Updates]\nUpdateServer=h\nUpdatePassword=pw\n",
         {in + "нет раздела [Update] с ключами UpdateServer и UpdatePassword."}},
        {"no server", "[Update]\nUpdatePassword=pw\n",
         {in + "нет ключа UpdateServer в разделе [Update]."}},
        {"a misspelt password key", "[Update]\nUpdateServer=h\nUpdatePasword=pw\n",
         {in + "нет ключа UpdatePassword в разделе [Update].",
          in + "в разделе [Update] неизвестный ключ UpdatePasword: может быть, имелся в виду "
               "UpdatePassword?"}},
        {"an empty server", "[Update]\nUpdateServer=\nUpdatePassword=pw\n",
         {in + "ключ UpdateServer пуст" + kExpected + "."}},
        {"every problem is listed",
         "[Update]\nUpdateServer=ftp://h\nUpdateTLS=yes\n",
         {in + kInvalidServer,
          in + "нет ключа UpdatePassword в разделе [Update].",
          in + "ключ UpdateTLS имеет значение \"yes\": допустимы 0 и 1."}},
        {"holds and a number of runs",
         "[Update]\nUpdateServer=h\nUpdatePassword=pw\nUpdateHold= kv , templates,,system\n"
         "UpdateKeepRuns=5\n",
         {}},
        {"a hold of an unknown name and a number that is none",
         "[Update]\nUpdateServer=h\nUpdatePassword=pw\nUpdateHold=kv,templates.zip\n"
         "UpdateKeepRuns=5 папок\n",
         {in + "ключ UpdateHold называет \"templates.zip\": допустимы kv, mirv, tolk, templates, "
               "base_db и system.",
          in + "ключ UpdateKeepRuns имеет значение \"5 папок\": нужно целое число от 1 (сколько "
               "папок резервной копии хранить)."}},
        {"no run kept is no number of runs", "[Update]\nUpdateServer=h\nUpdatePassword=pw\n"
         "UpdateKeepRuns=0\n",
         {in + "ключ UpdateKeepRuns имеет значение \"0\": нужно целое число от 1 (сколько "
               "папок резервной копии хранить)."}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        WriteFile(ini, row.content);
        EXPECT_EQ(ReadUpdateConfigFile(ini).Problems, row.problems);
    }
}

// Whatever a value that is no address holds, no part of it is repeated.
TEST(UpdateConfigProblems, InvalidServerValueIsNeverRepeated) {
    TempFolder program;
    const std::string ini = program / "kvupdate.ini";
    for (const char* server :
         {"host:secret", "host secret", "updates:secret@host", "ftp://secret.example",
          "host:21/secret", "[::1]secret", "host\x1b]0;secret\x07"}) {
        SCOPED_TRACE(server);
        WriteFile(ini, std::string("[Update]\nUpdateServer=") + server + "\nUpdatePassword=pw\n");
        const UpdateConfig config = ReadUpdateConfigFile(ini);
        EXPECT_EQ(config.Problems, std::vector<std::string>{"В файле " + ini + " " + kInvalidServer});
        EXPECT_EQ(config.UnzipLibraryAddress, "ftp:///base_lib/OCX/vbuzip10.dll");
    }
}

// An unknown key is named with the nearest known one; one that is taken for
// UpdatePublicKey means that signatures were meant.
TEST(UpdateConfigProblems, UnknownKeysAreNamedWithTheNearestKnownOne) {
    TempFolder program;
    const std::string ini = program / "kvupdate.ini";
    const std::string in = "В файле " + ini + " в разделе [Update] неизвестный ключ ";
    const std::string server = "[Update]\nUpdateServer=h\nUpdatePassword=pw\n";
    struct Case {
        const char* name;
        std::string keys;
        std::vector<std::string> problems;
        std::string misspeltPublicKey;
    };
    const Case cases[] = {
        {"every known key, in any case",
         "updatepublickey=\nUPDATETLS=0\nUpdateCAFile=\nUnzipLibraryAddress=x\nUpdateHold=kv\n"
         "UpdateKeepRuns=3\n",
         {}, ""},
        {"a plural public key", "UpdatePublicKeys=RWQ\n",
         {in + "UpdatePublicKeys: может быть, имелся в виду UpdatePublicKey?"}, "UpdatePublicKeys"},
        {"a letter lost", "UpdatePublcKey=RWQ\n",
         {in + "UpdatePublcKey: может быть, имелся в виду UpdatePublicKey?"}, "UpdatePublcKey"},
        {"far from every key", "Colour=blue\n",
         {in + "Colour: может быть, имелся в виду UpdateTLS?"}, ""},
        {"keys of other sections are not looked at", "[Other]\nUpdatePublicKeys=RWQ\n", {}, ""},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        WriteFile(ini, server + row.keys);
        const UpdateConfig config = ReadUpdateConfigFile(ini);
        EXPECT_EQ(config.Problems, row.problems);
        EXPECT_EQ(config.MisspeltPublicKey, row.misspeltPublicKey);
    }
}

TEST(UpdateConfigProblems, HoldsAndKeptRunsAsRead) {
    TempFolder program;
    const std::string ini = program / "kvupdate.ini";
    WriteFile(ini, "[Update]\nUpdateServer=h\nUpdatePassword=pw\nUpdateHold=base_db, kv,kv\n"
                   "UpdateKeepRuns=12\n");
    UpdateConfig config = ReadUpdateConfigFile(ini);
    EXPECT_EQ(config.UpdateHold, (std::vector<std::string>{"base_db", "kv"}));
    EXPECT_EQ(config.UpdateKeepRuns, 12);
    WriteFile(ini, "[Update]\nUpdateServer=h\nUpdatePassword=pw\n");
    config = ReadUpdateConfigFile(ini);
    EXPECT_TRUE(config.UpdateHold.empty());
    EXPECT_EQ(config.UpdateKeepRuns, 0);
}

// The server is read once, with the file: the address that the FTP layer
// connects to, and the start-up message for a missing unzip library.
TEST(UpdateConfigProblems, ServerReadWithTheFileDefaultLibraryAddressOnlyWithIt) {
    TempFolder program;
    const std::string ini = program / "kvupdate.ini";
    WriteFile(ini, "[Update]\nUpdateServer=updates.example:2121\nUpdatePassword=pw\n");
    UpdateConfig config = ReadUpdateConfigFile(ini);
    ASSERT_TRUE(config.Server);
    EXPECT_EQ(config.Server->host, "updates.example");
    EXPECT_EQ(config.Server->port, 2121);
    EXPECT_EQ(config.Server->text, "updates.example:2121");
    EXPECT_EQ(config.UnzipLibraryAddress, "ftp://updates.example:2121/base_lib/OCX/vbuzip10.dll");
    WriteFile(ini, "[Update]\nUpdateServer=updates:secret@updates.example\nUpdatePassword=pw\n");
    config = ReadUpdateConfigFile(ini);
    EXPECT_FALSE(config.Server);
    EXPECT_EQ(config.UnzipLibraryAddress, "ftp:///base_lib/OCX/vbuzip10.dll");
}

TEST(UpdateConfigProblems, MissingOrUnreadableFile) {
    TempFolder program;
    const std::string ini = program / "kvupdate.ini";
    const std::string keys = "ключи UpdateServer и UpdatePassword раздела [Update]";

    EXPECT_EQ(ReadUpdateConfigFile(ini).Problems,
              std::vector<std::string>{"Не найден файл " + ini +
                                       ", в котором задаются сервер обновлений и его пароль (" +
                                       keys + ")."});

    // A folder of the name reads as the system refuses it, with its reason.
    std::filesystem::create_directory(ini);
    const UpdateConfig folder = ReadUpdateConfigFile(ini);
    EXPECT_EQ(folder.Problems,
              std::vector<std::string>{"Не читается файл " + ini + ": " +
                                       std::generic_category().message(EISDIR) + " (номер " +
                                       std::to_string(EISDIR) + "). В нём задаются " + keys + "."});
    EXPECT_EQ(folder.UpdateServer, "");
    EXPECT_EQ(folder.UnzipLibraryAddress, "ftp:///base_lib/OCX/vbuzip10.dll");
}

}  // namespace
}  // namespace kv
