// The unzip library as a ZIP reader, driven through cUnzip as the program
// drives it: safety of paths, damaged and missing archives, cancel,
// passwords, entry-name code pages, archives that lie about their layout, the
// threaded and the streaming paths.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <thread>

#include "archive/cUnzip.h"
#include "platform/files/Files.h"
#include "tests/archive/ArchiveFixture.h"
#include "tests/archive/UnzipLibraryFixture.h"

namespace kv::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Names = std::vector<std::string>;

TEST_F(UnzipLibraryTest, UnsafePathsAreSkippedAndTheRestStillExtracted) {
    const std::string zip = temp / "unsafe.zip";
    MakeZip(zip, R"PY(
    add(z, '../evil1.txt', 'evil')
    add(z, 'a/../../evil2.txt', 'evil')
    add(z, '/tmp/kv-evil3.txt', 'evil')
    add(z, '..\\evil4.txt', 'evil')
    add(z, 'sub/..', 'evil')
    add(z, 'sub/.', 'evil')
    add(z, 'ok/good.txt', 'good')
    add(z, 'link', '/etc/passwd', attr=0o120777)
    add(z, 'ok/after.txt', 'after')
)PY");
    struct Case {
        const char* name;
        bool useFolderNames;
        std::vector<std::string> tree;
    };
    const Case cases[] = {
        {"flat", false, {"after.txt", "good.txt"}},
        {"with folders", true, {"ok/", "ok/after.txt", "ok/good.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder outer;  // "../" from the target would land in here
        const std::string target = outer / "deep/out";
        events = RecordingEvents();
        cUnzip zfile = Prepared(zip, target);
        zfile.UseFolderNames(c.useFolderNames);
        EXPECT_TRUE(zfile.Unzip());
        EXPECT_EQ(TreeBelow(target), c.tree);
        std::vector<std::string> everything = {"deep/", "deep/out/"};
        for (const auto& name : c.tree) everything.push_back("deep/out/" + name);
        EXPECT_EQ(TreeBelow(outer.Path()), everything);
        EXPECT_FALSE(FileExists("/tmp/kv-evil3.txt"));
        EXPECT_EQ(ProgressStartingWith("Skipped"), 7);
        EXPECT_EQ(ProgressStartingWith("Extracted"), 2);
    }
}

TEST_F(UnzipLibraryTest, DamagedEntryFailsAndLeavesTheOldFileIntact) {
    struct Case {
        const char* name;
        const char* victim;  // Python expression of the entry's content
        const char* method;
        int extraFiles;      // enough of them make the library use its threads
    };
    const Case cases[] = {
        {"stored", "b'v' * 5000", "zipfile.ZIP_STORED", 0},
        {"small deflated", "mixed(50000, 1)", "zipfile.ZIP_DEFLATED", 0},
        {"large deflated", "mixed(5 << 20, 2)", "zipfile.ZIP_DEFLATED", 0},
        {"among many files", "mixed(50000, 3)", "zipfile.ZIP_DEFLATED", 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string zip = temp / ("damaged-" + std::to_string(&c - cases) + ".zip");
        MakeZip(zip,
                std::string("    add(z, 'first.txt', 'first')\n") +
                "    add(z, 'victim.bin', " + c.victim + ", method=" + c.method + ")\n"
                "    for i in range(" + std::to_string(c.extraFiles) + "):\n"
                "        add(z, 'more/%03d.txt' % i, 'more %d' % i)\n"
                "    add(z, 'last.txt', 'last')\n",
                kMixedContent);
        RunPython(std::string(kCorrupt) + "corrupt('" + zip + "', 'victim.bin')\n");
        const std::string target = temp / ("out-" + std::to_string(&c - cases));
        WriteFile(target + "/victim.bin", "old content");
        events = RecordingEvents();
        cUnzip zfile = Prepared(zip, target);
        EXPECT_TRUE(zfile.Unzip());
        EXPECT_EQ(ReadFile(target + "/victim.bin"), "old content");
        EXPECT_EQ(ReadFile(target + "/first.txt"), "first");
        EXPECT_EQ(ReadFile(target + "/last.txt"), "last");
        // Nothing else is there: no temporary file was left behind.
        EXPECT_EQ(TreeBelow(target).size(), 3u + c.extraFiles);
        EXPECT_EQ(ProgressStartingWith("damaged entry victim.bin"), 1);
    }
}

// An entry whose headers give a size and a CRC but no data at all (its
// compressed size 0) is damaged, not an empty file.
TEST_F(UnzipLibraryTest, EntryThatDeclaresASizeButHoldsNoDataFails) {
    const std::string zip = temp / "no-data.zip";
    RunPython("import struct, zlib\n"
              "name, content = b'kv.exe', b'hello world'\n"
              "crc = zlib.crc32(content)\n"
              "local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 10, 0, 0, 0, 0x21, crc, 0,\n"
              "                    len(content), len(name), 0) + name\n"
              "central = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 10, 0, 0, 0, 0x21,\n"
              "                      crc, 0, len(content), len(name), 0, 0, 0, 0, 0, 0) + name\n"
              "end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 1, 1, len(central), len(local), 0)\n"
              "open('" + zip + "', 'wb').write(local + central + end)\n");
    const std::string target = temp / "out";
    WriteFile(target + "/kv.exe", "old program");
    events = RecordingEvents();
    cUnzip zfile = Prepared(zip, target);
    zfile.Directory();
    ASSERT_EQ(zfile.FileCount(), 1);
    EXPECT_TRUE(zfile.Unzip());
    EXPECT_EQ(ReadFile(target + "/kv.exe"), "old program");
    EXPECT_EQ(TreeBelow(target).size(), 1u);
    EXPECT_EQ(ProgressStartingWith("damaged entry kv.exe"), 1);
}

TEST_F(UnzipLibraryTest, MissingOrUnreadableArchivesListNothingAndFail) {
    const std::string good = temp / "good.zip";
    MakeZip(good, R"PY(
    for i in range(20):
        add(z, 'f%d.txt' % i, 'content %d ' % i * 100)
)PY");
    const std::string truncated = temp / "truncated.zip";
    const std::string content = ReadFile(good);
    WriteFile(truncated, content.substr(0, content.size() / 2));
    const std::string tiny = temp / "tiny.zip";
    WriteFile(tiny, "PK\003");
    const std::string folder = temp / "folder.zip";
    CreateFolder(folder);
    for (const std::string& zip : {temp / "missing.zip", truncated, tiny, folder}) {
        SCOPED_TRACE(zip);
        const std::string target = temp / "out";
        events = RecordingEvents();
        cUnzip zfile = Prepared(zip, target);
        EXPECT_EQ(zfile.Directory(), 0);
        EXPECT_EQ(zfile.FileCount(), 0);
        EXPECT_EQ(ProgressStartingWith("Cannot open the archive"), 1);
        EXPECT_TRUE(zfile.Unzip());
        EXPECT_FALSE(FolderExists(target));
    }
}

TEST_F(UnzipLibraryTest, CancelStopsTheRunBeforeTheEntry) {
    struct Case {
        const char* name;
        int files;  // enough of them make the library use its threads
    };
    for (const Case c : {Case{"few files", 3}, Case{"many files", 80}}) {
        SCOPED_TRACE(c.name);
        const std::string zip = temp / ("cancel-" + std::to_string(c.files) + ".zip");
        MakeZip(zip, "    for i in range(" + std::to_string(c.files) + "):\n"
                     "        add(z, 'd/f%03d.txt' % i, 'file %d' % i)\n");
        const std::string target = temp / ("out-" + std::to_string(c.files));
        events = RecordingEvents();
        events.cancelAt = "d/f001.txt";
        cUnzip zfile = Prepared(zip, target);
        EXPECT_TRUE(zfile.Unzip());
        EXPECT_THAT(TreeBelow(target), ElementsAre("f000.txt"));
        EXPECT_THAT(events.cancelPaths, ElementsAre("d/f000.txt", "d/f001.txt"));

        // The listing stops there too.
        events = RecordingEvents();
        events.cancelAt = "d/f002.txt";
        zfile.ZipFile(zip);
        zfile.Directory();
        EXPECT_EQ(zfile.FileCount(), 2);
    }
}

// The archive that the 32-bit program of UnzipDllAbiTest_win32.cpp drives
// through the records by hand, driven as the program drives it: the same
// names, flags and outcomes on every platform, but for the name that code
// page 1251 cannot hold, which Windows lists with "?" and does not write.
TEST_F(UnzipLibraryTest, PublishersMixedArchive) {
    const std::string zip = MakeMixedArchive(temp);
    const std::string target = temp / "out";
    cUnzip zfile = Prepared(zip, target);
    zfile.Directory();
    ASSERT_EQ(zfile.FileCount(), 5);
    EXPECT_EQ(zfile.Filename(1), "s.txt");
    EXPECT_TRUE(zfile.FileEncrypted(1));
    EXPECT_EQ(zfile.FileCRC(1), 0x22211AECu);
    EXPECT_EQ(zfile.FileDirectory(2), "Шаблоны");
    EXPECT_EQ(zfile.Filename(2), "Отчёт №1.txt");
    EXPECT_FALSE(zfile.FileEncrypted(2));
    EXPECT_EQ(zfile.FileCRC(2), 0x173BA5D9u);
    EXPECT_TRUE(zfile.FileDate(2) == (DateTime{2010, 1, 2, 3, 4, 0}));
    EXPECT_EQ(zfile.FileDirectory(3), "Базы");
    EXPECT_EQ(zfile.Filename(3), "данные.db");
    EXPECT_TRUE(zfile.FileDate(3) == (DateTime{2007, 3, 5, 14, 7, 0}));
    EXPECT_EQ(zfile.Filename(4), "damaged.txt");
    EXPECT_EQ(zfile.Filename(5), AsTheCallerSees("Ωμέγα.txt"));

    events.passwords = {"PASS"};
    EXPECT_TRUE(zfile.Unzip());
    EXPECT_EQ(events.passwordRequests, 1);
    Names expected = {"s.txt", "Отчёт №1.txt", "данные.db"};
    if (AsTheCallerSees("Ωμέγα.txt") == "Ωμέγα.txt") expected.push_back("Ωμέγα.txt");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(TreeBelow(target), expected);
    EXPECT_EQ(ReadFile(target + "/s.txt"), "secret text");
    EXPECT_EQ(ProgressStartingWith("damaged entry damaged.txt"), 1);
}

TEST_F(UnzipLibraryTest, TraditionalPasswords) {
    const std::string zip = MakeEncryptedArchive("ZipCrypto");
    struct Case {
        const char* name;
        bool withEvents;
        std::vector<std::string> passwords;
        int requests;
        bool extracted;
    };
    const Case cases[] = {
        {"given, trimmed of spaces", true, {"  PASS "}, 1, true},
        {"wrong, then right", true, {"nope", "PASS"}, 2, true},
        {"refused once, never asked again", true, {}, 1, false},
        {"blank counts as refused", true, {"   "}, 1, false},
        {"no handler", false, {}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = temp / ("out-" + std::to_string(&c - cases));
        events = RecordingEvents();
        events.passwords = c.passwords;
        cUnzip zfile = Prepared(zip, target, c.withEvents);
        zfile.Directory();
        ASSERT_EQ(zfile.FileCount(), 3);
        for (int32_t i = 1; i <= 3; ++i) EXPECT_TRUE(zfile.FileEncrypted(i));
        EXPECT_EQ(zfile.Unzip(), !c.extracted);
        EXPECT_EQ(events.passwordRequests, c.requests);
        if (c.extracted) {
            ExpectSecretsExtracted(target);
        } else {
            EXPECT_THAT(TreeBelow(target), IsEmpty());
        }
    }
}

// 7-Zip writes WinZip's AE-2 for every entry: no CRC (stored as 0), an
// authentication code instead. Deflated and stored entries, small and large,
// read with the right password; a wrong one is refused; damaged data fails
// its authentication code. An AE-1 entry keeps its CRC check.
TEST_F(UnzipLibraryTest, SevenZipAesEntriesReadWithTheRightPasswordOnly) {
    const std::string source = temp / "secret";
    WriteFile(source + "/s1.txt", "first secret");
    std::string log;
    for (int i = 0; i < 5000; ++i) log += "line " + std::to_string(i) + " of the log\n";
    WriteFile(source + "/log.txt", log);
    RunPython("import random\nopen('" + source + "/noise.bin', 'wb').write("
              "random.Random(7).randbytes(5000))\n");
    const std::string zip = temp / "aes.zip";
    RunFixtureCommand("cd '" + source + "' && 7z a -tzip -mem=AES256 -pSECRET '" + zip +
                      "' s1.txt log.txt noise.bin");
    struct Case {
        const char* name;
        const char* script;  // changes the archive at `path` first
        std::vector<std::string> passwords;
        std::vector<std::string> extracted;
    };
    const Case cases[] = {
        {"right password", "", {"SECRET"}, {"log.txt", "noise.bin", "s1.txt"}},
        {"wrong password", "", {"secret", "nope", "SECRET!"}, {}},
        {"damaged deflated entry", "corrupt(path, 'log.txt')\n", {"SECRET"},
         {"noise.bin", "s1.txt"}},
        {"damaged stored entry", "corrupt(path, 'noise.bin')\n", {"SECRET"},
         {"log.txt", "s1.txt"}},
        // The version field of the AES extra field (0x9901) set to 1 in both
        // headers: the CRC of 0 that 7-Zip stores is then checked, and is
        // wrong for every entry.
        {"AE-1 with its CRC of 0",
         "field = b'\\x01\\x99\\x07\\x00\\x02\\x00AE'\n"
         "data = bytearray(open(path, 'rb').read())\n"
         "at = data.find(field)\n"
         "while at >= 0:\n"
         "    data[at + 4] = 1\n"
         "    at = data.find(field, at + 1)\n"
         "open(path, 'wb').write(data)\n",
         {"SECRET"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string copy = temp / ("aes-" + std::to_string(&c - cases) + ".zip");
        std::filesystem::copy_file(zip, copy);
        if (*c.script) RunPython(std::string(kCorrupt) + "path = '" + copy + "'\n" + c.script);
        const std::string target = temp / ("out-" + std::to_string(&c - cases));
        events = RecordingEvents();
        events.passwords = c.passwords;
        cUnzip zfile = Prepared(copy, target);
        zfile.Directory();
        ASSERT_EQ(zfile.FileCount(), 3);
        EXPECT_EQ(zfile.Unzip(), c.extracted.size() != 3);
        std::vector<std::string> tree = FolderExists(target) ? TreeBelow(target) : Names{};
        EXPECT_EQ(tree, c.extracted);
        for (const std::string& name : tree) {
            EXPECT_TRUE(ReadFile(target + "/" + name) == ReadFile(source + "/" + name)) << name;
        }
    }
}

// What Windows tools write: PowerShell's Compress-Archive separates
// subfolders with "\". It is a separator for the listing, flat extraction,
// extraction with folders and the safety check alike.
TEST_F(UnzipLibraryTest, BackslashesSeparateFoldersEverywhere) {
    const std::string zip = temp / "backslashes.zip";
    MakeZip(zip, R"PY(
    add(z, 'счета\\Счёт-фактура.dot', 'invoice')
    add(z, 'a\\b/c.txt', 'mixed')
    add(z, 'top.txt', 'top')
    add(z, 'x\\..\\..\\evil.txt', 'evil')
    z.writestr(cp866_name('Отчёты\\Итоги.dot'), 'cp866')
)PY");
    struct Listed {
        const char* folder;
        const char* name;
    };
    const Listed listed[] = {{"счета", "Счёт-фактура.dot"}, {"a/b", "c.txt"}, {"", "top.txt"},
                             {"x/../..", "evil.txt"}, {"Отчёты", "Итоги.dot"}};
    cUnzip zfile = Prepared(zip, temp / "flat");
    zfile.Directory();
    ASSERT_EQ(zfile.FileCount(), 5);
    for (int32_t i = 1; i <= 5; ++i) {
        SCOPED_TRACE(i);
        std::string folder = listed[i - 1].folder;
        std::replace(folder.begin(), folder.end(), '/', kPathSeparator);
        EXPECT_EQ(zfile.FileDirectory(i), folder);
        EXPECT_EQ(zfile.Filename(i), listed[i - 1].name);
    }
    struct Case {
        const char* name;
        bool useFolderNames;
        Names tree;
    };
    const Case cases[] = {
        {"flat", false, {"c.txt", "top.txt", "Итоги.dot", "Счёт-фактура.dot"}},
        {"with folders",
         true,
         {"a/", "a/b/", "a/b/c.txt", "top.txt", "Отчёты/", "Отчёты/Итоги.dot", "счета/",
          "счета/Счёт-фактура.dot"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder outer;
        const std::string target = outer / "deep/out";
        events = RecordingEvents();
        cUnzip extract = Prepared(zip, target);
        extract.UseFolderNames(c.useFolderNames);
        extract.Directory();
        EXPECT_TRUE(extract.Unzip());  // the evil entry is refused
        EXPECT_EQ(TreeBelow(target), c.tree);
        EXPECT_EQ(TreeBelow(outer.Path()).size(), c.tree.size() + 2);
        EXPECT_EQ(ProgressStartingWith("Skipped x/../../evil.txt"), 1);
    }
}

TEST_F(UnzipLibraryTest, NamesAreUtf8WhenFlaggedAndCp866Otherwise) {
    const std::string zip = temp / "names.zip";
    MakeZip(zip, R"PY(
    z.writestr(cp866_name('Шаблоны/Отчёт №1.txt'), 'cp866')
    add(z, 'Базы/данные.db', 'utf-8')
    high = bytes(range(0x80, 0x100)).decode('cp866')
    z.writestr(cp866_name(high[:64]), 'a')
    z.writestr(cp866_name(high[64:]), 'b')
    with open(')PY" + (temp / "high.txt") + R"PY(', 'w', encoding='utf-8') as f:
        f.write(high[:64] + '\n' + high[64:])
)PY");
    cUnzip zfile = Prepared(zip, temp / "out");
    zfile.Directory();
    ASSERT_EQ(zfile.FileCount(), 4);
    EXPECT_EQ(zfile.Filename(1), "Отчёт №1.txt");
    EXPECT_EQ(zfile.FileDirectory(1), "Шаблоны");
    EXPECT_EQ(zfile.Filename(2), "данные.db");
    EXPECT_EQ(zfile.FileDirectory(2), "Базы");
    // Every byte of the code page decodes as Python's cp866 codec does.
    EXPECT_EQ(zfile.Filename(3) + "\n" + zfile.Filename(4),
              AsTheCallerSees(ReadFile(temp / "high.txt")));

    // The include list names the decoded paths.
    zfile.FileSelected(2, false);
    zfile.FileSelected(3, false);
    zfile.FileSelected(4, false);
    EXPECT_FALSE(zfile.Unzip());
    EXPECT_THAT(TreeBelow(temp / "out"), ElementsAre("Отчёт №1.txt"));
    EXPECT_EQ(ReadFile(temp / "out/Отчёт №1.txt"), "cp866");
}

// Names without the UTF-8 flag, stored as raw bytes: UTF-8 when they are
// valid UTF-8, CP866 otherwise.
TEST_F(UnzipLibraryTest, UnflaggedNamesAreUtf8WhenValidAndCp866Otherwise) {
    struct Case {
        const char* name;
        const char* bytes;  // Python bytes expression of the stored name
        std::string listed;
    };
    const Case cases[] = {
        {"UTF-8 without the flag", "'Отчёт №1.txt'.encode('utf-8')", "Отчёт №1.txt"},
        {"CP866", "'Отчёт №2.txt'.encode('cp866')", "Отчёт №2.txt"},
        {"ASCII", "b'plain.txt'", "plain.txt"},
        {"cut UTF-8 sequence", "b'\\xe1\\x80x.txt'", "сАx.txt"},
        {"UTF-8 form of a surrogate", "b'\\xed\\xa0\\x80.txt'", "эаА.txt"},
        {"UTF-8 overlong form", "b'\\xc0\\xae.txt'", "└о.txt"},
    };
    const std::string zip = temp / "raw-names.zip";
    std::string body;
    for (const Case& c : cases)
        body += std::string("    z.writestr(raw_name(") + c.bytes + "), 'x')\n";
    MakeZip(zip, body);
    const std::string target = temp / "out";
    cUnzip zfile = Prepared(zip, target);
    zfile.Directory();
    ASSERT_EQ(zfile.FileCount(), static_cast<int32_t>(std::size(cases)));
    // A name the caller cannot be told is not written under another one.
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zfile.Filename(static_cast<int32_t>(&c - cases) + 1), AsTheCallerSees(c.listed));
        if (AsTheCallerSees(c.listed) == c.listed) expected.push_back(c.listed);
    }
    EXPECT_EQ(zfile.Unzip(), expected.size() != std::size(cases));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(TreeBelow(target), expected);
}

// Every CP866 Cyrillic word of three or four letters whose bytes happen to
// be valid UTF-8: a lowercase р–я followed by two of А–п, or Ё, ё followed
// by three lowercase а–п. All are read as CP866, but for the few that read
// as common punctuation in UTF-8 (en dash, quotes, №, €...), which need an
// uppercase letter after a lowercase one and so are no ordinary word.
TEST_F(UnzipLibraryTest, Cp866WordsThatAreValidUtf8AreReadAsCp866) {
    const std::string zip = temp / "cp866-words.zip";
    const std::string expected = temp / "expected.txt";
    MakeZip(zip, R"PY(
    punctuation = set('‐‑‒–—―‖‗‘’‚‛“”„‟†‡•‣․‥…€№™')
    words = []
    for lead in range(0xE0, 0xF0):
        for a in range(0x80, 0xB0):
            for b in range(0x80, 0xB0):
                words.append(bytes([lead, a, b]))
    for lead in (0xF0, 0xF1):
        for a in range(0xA0, 0xB0):
            for b in range(0xA0, 0xB0):
                for c in range(0xA0, 0xB0):
                    words.append(bytes([lead, a, b, c]))
    names = []
    for word in words:
        try:
            utf8 = word.decode('utf-8')
        except UnicodeDecodeError:
            continue
        if utf8 in punctuation:
            assert 0x80 <= word[1] < 0xA0, word  # lowercase, then uppercase
            names.append(utf8 + '.dot')
        else:
            names.append(word.decode('cp866') + '.dot')
        z.writestr(raw_name(word + b'.dot'), b'')
    assert len(names) > 30000
    with open(')PY" + expected + R"PY(', 'w', encoding='utf-8') as f:
        f.write('\n'.join(names))
)PY");
    cUnzip zfile = Prepared(zip, temp / "out");
    zfile.Directory();
    std::string listed;
    for (int32_t i = 1; i <= zfile.FileCount(); ++i)
        listed += (i > 1 ? "\n" : "") + zfile.Filename(i);
    EXPECT_TRUE(listed == AsTheCallerSees(ReadFile(expected)));
    // The words that led to the fault, where it is seen at once.
    for (int32_t i = 1; i <= zfile.FileCount(); ++i) {
        const std::string name = zfile.Filename(i);
        for (const char* bad : {"𫪠", "⨯", "ᮭ"}) EXPECT_EQ(name.find(bad), std::string::npos);
    }
}

// Unflagged UTF-8 from macOS (decomposed) and Linux tools, Info-ZIP's
// Unicode Path field (0x7075) beside a CP866 name, and 7-Zip's flagged names.
TEST_F(UnzipLibraryTest, UnicodeNamesOfOtherToolsAreRead) {
    struct Case {
        const char* name;
        const char* entry;  // Python expression of the ZipInfo to write
        std::string listed;
    };
    const Case cases[] = {
        {"CP866 words of the fault", "raw_name('Ёлка тип сон.dot'.encode('cp866'))",
         "Ёлка тип сон.dot"},
        {"macOS, decomposed",
         "raw_name(unicodedata.normalize('NFD', 'Счёт-фактура й.dot').encode())",
         "Сче\u0308т-фактура и\u0306.dot"},
        {"Linux, unflagged", "raw_name('Отчёт – «март» №3.doc'.encode())",
         "Отчёт – «март» №3.doc"},
        {"Latin with marks", "raw_name('Crème brûlée Øre ŠĐ.doc'.encode())",
         "Crème brûlée Øre ŠĐ.doc"},
        {"Unicode Path field", "unicode_path('Меню.dot'.encode('cp866'), 'Меню ёлки.dot')",
         "Меню ёлки.dot"},
        {"Unicode Path field of another name",
         "unicode_path('Меню.dot'.encode('cp866'), 'Другое.dot', crc_of=b'x')", "Меню.dot"},
    };
    const std::string zip = temp / "unicode.zip";
    std::string body;
    for (const Case& c : cases) body += std::string("    z.writestr(") + c.entry + ", b'x')\n";
    MakeZip(zip, body, R"PY(
import struct, unicodedata
def unicode_path(raw, name, crc_of=None):
    info = raw_name(raw)
    crc = zlib.crc32(raw if crc_of is None else crc_of)
    field = struct.pack('<BI', 1, crc) + name.encode()
    info.extra = struct.pack('<HH', 0x7075, len(field)) + field
    return info
)PY");
    cUnzip zfile = Prepared(zip, temp / "out");
    zfile.Directory();
    ASSERT_EQ(zfile.FileCount(), static_cast<int32_t>(std::size(cases)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zfile.Filename(static_cast<int32_t>(&c - cases) + 1), AsTheCallerSees(c.listed));
    }

    const std::string source = temp / "seven";
    WriteFile(source + "/Ёлка.dot", "a");
    WriteFile(source + "/тип.dot", "b");
    const std::string seven = temp / "seven.zip";
    RunFixtureCommand("cd '" + source + "' && 7z a -tzip '" + seven + "' Ёлка.dot тип.dot");
    cUnzip flagged = Prepared(seven, temp / "seven-out");
    flagged.Directory();
    ASSERT_EQ(flagged.FileCount(), 2);
    Names names = {flagged.Filename(1), flagged.Filename(2)};
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (Names{"Ёлка.dot", "тип.dot"}));
}

// Some archivers mark a folder entry only by its attributes, without the
// trailing "/": it is a folder, never an empty file in the way.
TEST_F(UnzipLibraryTest, FolderEntriesMarkedOnlyByAttributesAreFolders) {
    struct Case {
        const char* name;
        const char* attributes;  // Python statements on the ZipInfo `info`
    };
    const Case cases[] = {
        {"MS-DOS attribute", "info.create_system = 0; info.external_attr = 0x10"},
        {"Unix mode", "info.create_system = 3; info.external_attr = 0o40755 << 16"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string zip = temp / ("folder-" + std::to_string(&c - cases) + ".zip");
        MakeZip(zip, std::string("    info = zipfile.ZipInfo('Шаблоны', (2024, 3, 5, 14, 7, 0))\n"
                                 "    ") + c.attributes + "\n"
                     "    z.writestr(info, b'')\n"
                     "    add(z, 'Шаблоны/menu.dot', 'menu')\n");
        const std::string flat = temp / ("flat-" + std::to_string(&c - cases));
        cUnzip zfile = Prepared(zip, flat);
        zfile.Directory();
        ASSERT_EQ(zfile.FileCount(), 1);
        EXPECT_EQ(zfile.Filename(1), "menu.dot");
        EXPECT_FALSE(zfile.Unzip());
        EXPECT_THAT(TreeBelow(flat), ElementsAre("menu.dot"));

        const std::string nested = temp / ("nested-" + std::to_string(&c - cases));
        cUnzip withFolders = Prepared(zip, nested);
        withFolders.UseFolderNames(true);
        EXPECT_FALSE(withFolders.Unzip());
        EXPECT_THAT(TreeBelow(nested), ElementsAre("Шаблоны/", "Шаблоны/menu.dot"));
    }
}

// Prepended to a fixture script: reads and rewrites the fixed fields of an
// archive made by zipfile (no comment, no ZIP64).
const char* const kLayout = R"PY(
import struct
def directory(data):
    end = data.rfind(b'PK\x05\x06')
    count, size, offset = struct.unpack('<HII', data[end + 10:end + 20])
    records, at = [], offset
    for i in range(count):
        n, e, c = struct.unpack('<HHH', data[at + 28:at + 34])
        records.append(bytearray(data[at:at + 46 + n + e + c]))
        at += 46 + n + e + c
    return end, offset, records
def with_directory(data, records):
    end, offset, _ = directory(data)
    body = b''.join(records)
    return (data[:offset] + body + data[end:end + 8] +
            struct.pack('<HHII', len(records), len(records), len(body), offset) + data[end + 20:])
def local(data, record):
    return struct.unpack('<I', record[42:46])[0]
def patch(path, change):
    data = bytearray(open(path, 'rb').read())
    data = change(data)
    open(path, 'wb').write(data)
def base(path):
    with zipfile.ZipFile(path, 'w') as z:
        add(z, 'a.txt', 'alpha ' * 1000)
        add(z, 'b.txt', 'beta ' * 100, method=zipfile.ZIP_STORED)
def xor_local(field, size):
    def change(data):
        _, _, records = directory(data)
        at = local(data, records[0]) + field
        data[at:at + size] = bytes(b ^ 0x01 for b in data[at:at + size])
        return data
    return change
)PY";

// Archives whose central directory and local headers disagree, or whose
// entries share bytes, are refused before anything is listed or written.
TEST_F(UnzipLibraryTest, ArchivesThatLieAboutTheirEntriesAreRefused) {
    struct Case {
        const char* name;
        const char* script;  // writes the archive at `path`
    };
    const Case cases[] = {
        {"one entry listed a hundred times",
         "with zipfile.ZipFile(path, 'w') as z:\n"
         "    add(z, 'big.bin', bytes(5 << 20))\n"
         "patch(path, lambda d: bytearray(with_directory(d, directory(d)[2] * 100)))\n"},
        {"an entry hidden inside another's data",
         "with zipfile.ZipFile(path + '.inner', 'w') as z:\n"
         "    add(z, 'hidden.txt', 'hidden ' * 100)\n"
         "inner = open(path + '.inner', 'rb').read()\n"
         "_, inner_offset, inner_records = directory(inner)\n"
         "with zipfile.ZipFile(path, 'w') as z:\n"
         "    add(z, 'outer.bin', inner[:inner_offset], method=zipfile.ZIP_STORED)\n"
         "def hide(data):\n"
         "    _, _, records = directory(data)\n"
         "    hidden = inner_records[0]\n"
         "    hidden[42:46] = struct.pack('<I', 30 + len('outer.bin'))\n"
         "    return bytearray(with_directory(data, records + [hidden]))\n"
         "patch(path, hide)\n"},
        {"an entry hidden inside another's data, listed before it",
         "with zipfile.ZipFile(path + '.inner', 'w') as z:\n"
         "    add(z, 'hidden.txt', 'hidden ' * 100)\n"
         "inner = open(path + '.inner', 'rb').read()\n"
         "_, inner_offset, inner_records = directory(inner)\n"
         "with zipfile.ZipFile(path, 'w') as z:\n"
         "    add(z, 'outer.bin', inner[:inner_offset], method=zipfile.ZIP_STORED)\n"
         "def hide(data):\n"
         "    _, _, records = directory(data)\n"
         "    hidden = inner_records[0]\n"
         "    hidden[42:46] = struct.pack('<I', 30 + len('outer.bin'))\n"
         "    return bytearray(with_directory(data, [hidden] + records))\n"
         "patch(path, hide)\n"},
        {"local name differs", "base(path)\npatch(path, xor_local(30, 1))\n"},
        {"local method differs", "base(path)\npatch(path, xor_local(8, 1))\n"},
        {"local CRC differs", "base(path)\npatch(path, xor_local(14, 1))\n"},
        {"local compressed size differs", "base(path)\npatch(path, xor_local(18, 1))\n"},
        {"local size differs", "base(path)\npatch(path, xor_local(22, 1))\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string zip = temp / ("lying-" + std::to_string(&c - cases) + ".zip");
        RunPython(std::string(kLayout) + "path = '" + zip + "'\n" + c.script);
        const std::string target = temp / ("out-" + std::to_string(&c - cases));
        events = RecordingEvents();
        cUnzip zfile = Prepared(zip, target);
        zfile.Directory();
        EXPECT_EQ(zfile.FileCount(), 0);
        EXPECT_TRUE(zfile.Unzip());
        EXPECT_FALSE(FolderExists(target));
        EXPECT_EQ(ProgressStartingWith("Cannot open the archive"), 2);
    }
}

// What real archivers write passes the check: data descriptors, ZIP64
// headers, a comment that holds the end record's signature, 7-Zip's layout.
TEST_F(UnzipLibraryTest, SoundArchivesPassTheLayoutCheck) {
    struct Case {
        const char* name;
        const char* script;  // writes the archive at `path` with a.txt and b.txt
    };
    const Case cases[] = {
        {"data descriptors",
         "class Unseekable:\n"
         "    def __init__(self, f): self.f = f\n"
         "    def write(self, b): return self.f.write(b)\n"
         "    def flush(self): self.f.flush()\n"
         "with open(path, 'wb') as f, zipfile.ZipFile(Unseekable(f), 'w') as z:\n"
         "    add(z, 'a.txt', 'alpha ' * 1000)\n"
         "    add(z, 'b.txt', 'beta ' * 100)\n"
         "assert zipfile.ZipFile(path).infolist()[0].flag_bits & 8\n"},
        {"ZIP64 headers",
         "with zipfile.ZipFile(path, 'w') as z:\n"
         "    for name, text in (('a.txt', 'alpha ' * 1000), ('b.txt', 'beta ' * 100)):\n"
         "        with z.open(name, 'w', force_zip64=True) as f: f.write(text.encode())\n"},
        {"comment holding the end signature",
         "with zipfile.ZipFile(path, 'w') as z:\n"
         "    add(z, 'a.txt', 'alpha ' * 1000)\n"
         "    add(z, 'b.txt', 'beta ' * 100)\n"
         "    z.comment = b'PK\\x05\\x06' + bytes(18)\n"},
        {"directory out of the data's order",
         "base(path)\n"
         "patch(path, lambda d: bytearray(with_directory(d, directory(d)[2][::-1])))\n"},
        {"7-Zip",
         "os.makedirs(path + '.src', exist_ok=True)\n"
         "open(path + '.src/a.txt', 'w').write('alpha ' * 1000)\n"
         "open(path + '.src/b.txt', 'w').write('beta ' * 100)\n"
         "command = \"cd '%s.src' && 7z a -tzip '%s' a.txt b.txt >/dev/null\" % (path, path)\n"
         "assert os.system(command) == 0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string zip = temp / ("sound-" + std::to_string(&c - cases) + ".zip");
        RunPython(std::string(kLayout) + "path = '" + zip + "'\n" + c.script);
        const std::string target = temp / ("out-" + std::to_string(&c - cases));
        cUnzip zfile = Prepared(zip, target);
        zfile.Directory();
        EXPECT_EQ(zfile.FileCount(), 2);
        EXPECT_FALSE(zfile.Unzip());
        EXPECT_EQ(ReadFile(target + "/a.txt"), [] {
            std::string text;
            for (int i = 0; i < 1000; ++i) text += "alpha ";
            return text;
        }());
        EXPECT_EQ(ReadFile(target + "/b.txt").size(), 500u);
    }
}

// A self-extracting archive or a zip appended to a script: the data in
// front is skipped as Go's, Python's and Rust's readers skip it, whether the
// offsets count it or not, and the layout check still holds.
TEST_F(UnzipLibraryTest, ArchivesWithDataInFrontOpen) {
    struct Case {
        const char* name;
        const char* script;  // writes the archive at `path`
        bool opens;
    };
    const Case cases[] = {
        {"appended to a script, offsets from the archive",
         "base(path + '.zip')\n"
         "open(path, 'wb').write(b'#!/bin/sh\\necho stub\\nexit 0\\n' * 40 + "
         "open(path + '.zip', 'rb').read())\n",
         true},
        {"stub in front, offsets from the file",
         "open(path, 'wb').write(b'MZ' + bytes(5000))\n"
         "with zipfile.ZipFile(path, 'a') as z:\n"
         "    add(z, 'a.txt', 'alpha ' * 1000)\n"
         "    add(z, 'b.txt', 'beta ' * 100, method=zipfile.ZIP_STORED)\n",
         true},
        {"ZIP64 records, offsets from the archive",
         "with zipfile.ZipFile(path + '.zip', 'w') as z:\n"
         "    for name, text in (('a.txt', 'alpha ' * 1000), ('b.txt', 'beta ' * 100)):\n"
         "        with z.open(name, 'w', force_zip64=True) as f: f.write(text.encode())\n"
         "open(path, 'wb').write(b'stub' * 999 + open(path + '.zip', 'rb').read())\n",
         true},
        {"overlapping entries behind a stub",
         "with zipfile.ZipFile(path + '.zip', 'w') as z:\n"
         "    add(z, 'a.txt', 'alpha ' * 1000)\n"
         "patch(path + '.zip', lambda d: bytearray(with_directory(d, directory(d)[2] * 2)))\n"
         "open(path, 'wb').write(b'stub' * 999 + open(path + '.zip', 'rb').read())\n",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string zip = temp / ("front-" + std::to_string(&c - cases) + ".zip");
        RunPython(std::string(kLayout) + "path = '" + zip + "'\n" + c.script);
        const std::string target = temp / ("out-" + std::to_string(&c - cases));
        events = RecordingEvents();
        cUnzip zfile = Prepared(zip, target);
        zfile.Directory();
        if (!c.opens) {
            EXPECT_EQ(zfile.FileCount(), 0);
            EXPECT_TRUE(zfile.Unzip());
            EXPECT_FALSE(FolderExists(target));
            continue;
        }
        ASSERT_EQ(zfile.FileCount(), 2);
        EXPECT_EQ(zfile.FileSize64(1), 6000u);
        EXPECT_FALSE(zfile.Unzip());
        EXPECT_EQ(ReadFile(target + "/a.txt").size(), 6000u);
        EXPECT_EQ(ReadFile(target + "/b.txt").size(), 500u);
    }
}

// An entry of exactly 4 GiB - 1 bytes needs no ZIP64 field: its size field
// holds the marker's value itself (Go writes it so). Deflated zeros keep the
// archive at 4 MiB; the stream is made of one flushed block repeated.
TEST_F(UnzipLibraryTest, EntryOfFourGigabytesLessOneWithoutZip64FieldsOpens) {
    const std::string zip = temp / "big.zip";
    RunPython(R"PY(
import struct
size = 0xFFFFFFFF
chunk = bytes(1 << 20)
deflate = zlib.compressobj(6, zlib.DEFLATED, -15)
first = deflate.compress(chunk) + deflate.flush(zlib.Z_FULL_FLUSH)
block = deflate.compress(chunk) + deflate.flush(zlib.Z_FULL_FLUSH)
data = (first + block * (size // len(chunk) - 1) + deflate.compress(chunk[:size % len(chunk)]) +
        deflate.flush())
crc, zeros, left = 0, bytes(1 << 24), size
while left:
    crc = zlib.crc32(zeros[:min(left, len(zeros))], crc)
    left -= min(left, len(zeros))
name = b'big.bin'
local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 8, 0, 0x21, crc, len(data), size,
                    len(name), 0) + name
central = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, 8, 0, 0x21, crc, len(data),
                      size, len(name), 0, 0, 0, 0, 0, 0) + name
end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 1, 1, len(central), len(local) + len(data), 0)
open(')PY" + zip + R"PY(', 'wb').write(local + data + central + end)
)PY");
    cUnzip zfile = Prepared(zip, temp / "out");
    zfile.Directory();
    ASSERT_EQ(zfile.FileCount(), 1);
    EXPECT_EQ(zfile.Filename(1), "big.bin");
    EXPECT_EQ(zfile.FileSize64(1), 0xFFFFFFFFu);
    EXPECT_EQ(ProgressStartingWith("Cannot open the archive"), 0);
}

// An entry of a strong-encryption method that libzip cannot read fails with
// its reason and no password is asked for it (libzip 1.7.3 leaks memory on
// every attempt to open one).
TEST_F(UnzipLibraryTest, UnsupportedEncryptionFailsWithoutAskingForAPassword) {
    const std::string source = temp / "secret";
    WriteFile(source + "/s.txt", "secret");
    WriteFile(source + "/plain.txt", "plain");
    const std::string zip = temp / "strong.zip";
    RunFixtureCommand("cd '" + source + "' && 7z a -tzip -pPASS -mem=ZipCrypto '" + zip +
                      "' s.txt && 7z a -tzip '" + zip + "' plain.txt");
    // General-purpose bit 6 marks PKWARE's strong encryption.
    RunPython(std::string(kLayout) + "def strong(data):\n"
              "    end, offset, records = directory(data)\n"
              "    for record in records:\n"
              "        if record[46:46 + 5] == b's.txt':\n"
              "            data[local(data, record) + 6] |= 0x40\n"
              "            record[8] |= 0x40\n"
              "    return bytearray(with_directory(data, records))\n"
              "patch('" + zip + "', strong)\n");
    const std::string target = temp / "out";
    events.passwords = {"PASS"};
    cUnzip zfile = Prepared(zip, target);
    zfile.Directory();
    ASSERT_EQ(zfile.FileCount(), 2);
    EXPECT_TRUE(zfile.Unzip());
    EXPECT_EQ(events.passwordRequests, 0);
    EXPECT_THAT(TreeBelow(target), ElementsAre("plain.txt"));
    EXPECT_EQ(ProgressStartingWith("cannot extract s.txt: its encryption method is not supported"),
              1);
}

TEST_F(UnzipLibraryTest, ManyFilesThroughTheThreadsKeepArchiveOrderForDuplicates) {
    const std::string zip = temp / "many.zip";
    const std::string source = temp / "source";
    MakeZip(zip,
            "    for i in range(400):\n"
            "        data = mixed(1 + (i * 7919) % 20000, i)\n"
            "        method = zipfile.ZIP_STORED if i % 10 == 0 else zipfile.ZIP_DEFLATED\n"
            "        add(z, 'd%d/file%03d.bin' % (i % 3, i), data, method=method)\n"
            "        os.makedirs('" + source + "', exist_ok=True)\n"
            "        open('" + source + "/file%03d.bin' % i, 'wb').write(data)\n"
            "        if i in (100, 250):\n"
            "            add(z, 'x%d/dup.txt' % i, 'written at %d' % i)\n"
            "    add(z, 'empty.txt', '')\n",
            kMixedContent);
    const std::string target = temp / "out";
    const auto sources = TreeBelow(source);
    // Into an empty folder, then over the same files with other content in
    // them, as when an installation is updated: the replacing files are
    // flushed and renamed by other threads than the ones that wrote them.
    for (const char* round : {"into an empty folder", "over the files already there"}) {
        SCOPED_TRACE(round);
        events = RecordingEvents();
        cUnzip zfile = Prepared(zip, target);
        EXPECT_FALSE(zfile.Unzip());
        EXPECT_EQ(ReadFile(target + "/dup.txt"), "written at 250");
        EXPECT_EQ(ReadFile(target + "/empty.txt"), "");
        for (const auto& name : sources) {
            SCOPED_TRACE(name);
            EXPECT_EQ(ReadFile(target + "/" + name), ReadFile(source + "/" + name));
        }
        EXPECT_EQ(TreeBelow(target).size(), 402u);  // no temporary name left
        EXPECT_EQ(ProgressStartingWith("Extracted"), 403);
        ExpectEveryProgressCountIsOne();
        for (const auto& name : TreeBelow(target)) WriteFile(target + "/" + name, "old");
    }
}

// What lies below a folder after an extraction, as "name=content" for files
// and "name/" for folders; the padding (names that begin with "pad") left out.
std::vector<std::string> ContentsBelow(const std::string& folder) {
    std::vector<std::string> found;
    for (const std::string& name : TreeBelow(folder)) {
        if (name.rfind("pad", 0) == 0) continue;
        found.push_back(name.back() == '/' ? name : name + "=" + ReadFile(folder + "/" + name));
    }
    return found;
}

// The same entries give the same files and the same reports whether the
// library extracts them on the calling thread (an archive of a few files) or
// through its threads (padding files make it one of 40 entries), into an
// empty folder and over what the first extraction left there.
TEST_F(UnzipLibraryTest, ResultsDoNotDependOnHowManyEntriesTheArchiveHolds) {
    struct Case {
        const char* name;
        const char* entries;  // Python (name, content) pairs; content None for a folder entry
        bool useFolderNames;
        std::vector<std::string> contents;  // ContentsBelow the target
        std::vector<std::string> reports;   // sorted; {out} stands for the target
    };
    const char* const fileThenFolder = "[('a', 'file a'), ('a/x.txt', 'x')]";
    const char* const deeper = "[('a/b', 'file b'), ('a/b/', None), ('a/b/c/y.txt', 'y')]";
    const char* const folderThenFile = "[('a/x.txt', 'x'), ('a', 'file a')]";
    const char* const sameNameTwice = "[('d1/f.txt', 'one'), ('d2/f.txt', 'two')]";
    const Case cases[] = {
        {"a file, then a folder of its name", fileThenFolder, true, {"a=file a"},
         {"Extracted a", "cannot create the folder {out}/a: File exists"}},
        {"a file, then a folder of its name, flat", fileThenFolder, false,
         {"a=file a", "x.txt=x"}, {"Extracted a", "Extracted a/x.txt"}},
        {"a file, then a folder entry and a file below its name", deeper, true,
         {"a/", "a/b=file b"},
         {"Extracted a/b", "cannot create the folder {out}/a/b: File exists",
          "cannot create the folder {out}/a/b: File exists"}},
        {"a file, then a folder entry and a file below its name, flat", deeper, false,
         {"b=file b", "y.txt=y"}, {"Extracted a/b", "Extracted a/b/c/y.txt"}},
        {"a folder, then a file of its name", folderThenFile, true, {"a/", "a/x.txt=x"},
         {"Extracted a/x.txt", "cannot replace {out}/a: Is a directory"}},
        {"one name twice, flat", sameNameTwice, false, {"f.txt=two"},
         {"Extracted d1/f.txt", "Extracted d2/f.txt"}},
    };
    for (const Case& c : cases) {
        for (int entries : {0, 40}) {
            SCOPED_TRACE(std::string(c.name) + (entries ? ", among 40 entries" : ", alone"));
            const std::string tag = std::to_string(&c - cases) + "-" + std::to_string(entries);
            const std::string zip = temp / ("same-" + tag + ".zip");
            MakeZip(zip, std::string("    entries = ") + c.entries + "\n"
                         "    for name, content in entries:\n"
                         "        add(z, name, '' if content is None else content)\n"
                         "    for i in range(" + std::to_string(entries) + " - len(entries)):\n"
                         "        add(z, 'pad/pad-%02d.txt' % i, 'padding %d' % i)\n");
            const std::string target = temp / ("out-" + tag);
            for (const char* round : {"into an empty folder", "over the first one's files"}) {
                SCOPED_TRACE(round);
                events = RecordingEvents();
                cUnzip zfile = Prepared(zip, target);
                zfile.UseFolderNames(c.useFolderNames);
                zfile.Unzip();
                EXPECT_EQ(ContentsBelow(target), c.contents);
                std::vector<std::string> reports;
                for (const auto& report : events.progress) {
                    if (report.sMsg.find("pad") != std::string::npos) continue;
                    std::string text = report.sMsg;
                    for (auto at = text.find(target); at != std::string::npos;
                         at = text.find(target))
                        text.replace(at, target.size(), "{out}");
                    reports.push_back(text);
                }
                std::sort(reports.begin(), reports.end());
                EXPECT_EQ(reports, c.reports);
            }
        }
    }
}

// Thousands of entries, flat and with their folders, into an empty folder
// and then over older files: every file goes through the writers and,
// when it replaces one, through the flushing, naming and releasing threads.
// Names repeat in the flat layout, where the later entry must win. The
// ThreadSanitizer build runs this too.
TEST_F(UnzipLibraryTest, ThousandsOfEntriesOverExistingFiles) {
    const std::string zip = temp / "thousands.zip";
    const std::string expected = temp / "expected";
    // One name in thirty comes twice: the later entry wins.
    const std::string count = std::to_string(kStressEntryCount);
    MakeZip(zip,
            "    for i in range(" + count + "):\n"
            "        data = mixed(1 + (i * 7919) % 3000, i)\n"
            "        method = zipfile.ZIP_STORED if i % 7 == 0 else zipfile.ZIP_DEFLATED\n"
            "        name = 'd%02d/f%04d.txt' % (i % 30, i % (" + count + " * 29 // 30))\n"
            "        add(z, name, data, method=method)\n"
            "        for layout, path in (('tree', name), ('flat', name.split('/')[1])):\n"
            "            path = '" + expected + "/' + layout + '/' + path\n"
            "            os.makedirs(os.path.dirname(path), exist_ok=True)\n"
            "            open(path, 'wb').write(data)\n",
            kMixedContent);
    for (const bool useFolderNames : {false, true}) {
        const std::string layout = useFolderNames ? "tree" : "flat";
        SCOPED_TRACE(layout);
        const std::string target = temp / ("out-" + layout);
        const std::string source = expected + "/" + layout;
        const std::vector<std::string> names = TreeBelow(source);
        for (const char* round : {"into an empty folder", "over old files"}) {
            SCOPED_TRACE(round);
            events = RecordingEvents();
            cUnzip zfile = Prepared(zip, target);
            zfile.UseFolderNames(useFolderNames);
            EXPECT_FALSE(zfile.Unzip());
            EXPECT_EQ(ProgressStartingWith("Extracted"), kStressEntryCount);
            ASSERT_EQ(TreeBelow(target), names);
            int wrong = 0;
            for (const auto& name : names) {
                if (name.back() != '/' && ReadFile(target + "/" + name) != ReadFile(source + "/" + name))
                    ++wrong;
            }
            EXPECT_EQ(wrong, 0);
            if (std::string(round) == "into an empty folder") {
                for (const auto& name : names)
                    if (name.back() != '/') WriteFile(target + "/" + name, "old");
            }
        }
    }
}

TEST_F(UnzipLibraryTest, LargeEntryIsStreamedAndMatches) {
    const std::string zip = temp / "large.zip";
    const std::string source = temp / "large.src";
    RunPython(std::string(kMixedContent) + "data = mixed(6 << 20, 42)\n"
              "open('" + source + "', 'wb').write(data)\n"
              "with zipfile.ZipFile('" + zip + "', 'w') as z:\n"
              "    add(z, 'logs/large.log', data)\n"
              "    add(z, 'logs/huge.log', data * 3)\n"
              "    add(z, 'logs/stored.log', data[:3 << 20], method=zipfile.ZIP_STORED)\n");
    const std::string target = temp / "out";
    cUnzip zfile = Prepared(zip, target);
    EXPECT_FALSE(zfile.Unzip());
    const std::string expected = ReadFile(source);
    // Inflated whole in memory, and too big for that: as a stream.
    EXPECT_TRUE(ReadFile(target + "/large.log") == expected);
    EXPECT_TRUE(ReadFile(target + "/huge.log") == expected + expected + expected);
    EXPECT_TRUE(ReadFile(target + "/stored.log") == expected.substr(0, 3 << 20));
}

// A large entry is inflated whole in memory where it fits, else whole
// through the pages the system reports or as a stream. Damaged, either way
// it is refused and the file it would replace kept, nothing left beside it:
// an inflated length other than the one the headers give (CRC or not),
// bytes changed in the middle, and headers that give only half the
// compressed data, so that the stream ends before its end.
TEST_F(UnzipLibraryTest, DamagedLargeEntryFailsAndKeepsTheOldFile) {
    const std::string zip = temp / "damaged.zip";
    RunPython(std::string(kMixedContent) + R"PY(
import struct
def made(data, path):
    with zipfile.ZipFile(path, 'w') as z:
        add(z, 'big.bin', data)
    out = bytearray(open(path, 'rb').read())
    return out, out.rfind(b'PK\x01\x02')
def patched(data, size, path):
    out, central = made(data, path)
    struct.pack_into('<I', out, 22, size)  # the local header, at 0
    struct.pack_into('<I', out, central + 24, size)
    open(path, 'wb').write(out)
for name, data in (('whole', mixed(5 << 20, 7)), ('stream', bytes(20 << 20))):
    patched(data, len(data) - 1, ')PY" + zip + R"PY(.' + name + '-short')
    patched(data, len(data) + 1, ')PY" + zip + R"PY(.' + name + '-long')
good, central = made(mixed(24 << 20, 9), ')PY" + zip + R"PY(')
name, extra = struct.unpack_from('<HH', good, 26)
packed = struct.unpack_from('<I', good, central + 20)[0]
changed = bytearray(good)
middle = 30 + name + extra + packed // 2
changed[middle:middle + 4096] = bytes(b ^ 0x5a for b in good[middle:middle + 4096])
open(')PY" + zip + R"PY(.changed', 'wb').write(changed)
cut = bytearray(good)
struct.pack_into('<I', cut, 18, packed // 2)
struct.pack_into('<I', cut, central + 20, packed // 2)
open(')PY" + zip + R"PY(.cut', 'wb').write(cut)
)PY");
    for (const char* variant :
         {".whole-short", ".whole-long", ".stream-short", ".stream-long", ".changed", ".cut"}) {
        SCOPED_TRACE(variant);
        const std::string archive = zip + variant;
        const std::string target = temp / (std::string("out") + variant);
        WriteFile(target + "/big.bin", "old content");
        for (bool testOnly : {false, true}) {
            SCOPED_TRACE(testOnly ? "checked only" : "extracted");
            events = RecordingEvents();
            cUnzip zfile = Prepared(archive, target);
            zfile.TestZip(testOnly);
            EXPECT_TRUE(zfile.Unzip());
            EXPECT_EQ(ProgressStartingWith("damaged entry big.bin"), 1);
            EXPECT_EQ(ReadFile(target + "/big.bin"), "old content");
            EXPECT_EQ(TreeBelow(target).size(), 1u);
        }
    }
}

TEST_F(UnzipLibraryTest, TestZipReadsEverythingAndWritesNothing) {
    const std::string zip = temp / "test.zip";
    MakeZip(zip, R"PY(
    add(z, 'a/one.txt', 'one' * 1000)
    add(z, 'two.txt', 'two' * 1000)
)PY");
    const std::string target = temp / "out";
    cUnzip zfile = Prepared(zip, target);
    zfile.TestZip(true);
    zfile.UseFolderNames(true);
    EXPECT_FALSE(zfile.Unzip());
    EXPECT_EQ(ProgressStartingWith("OK "), 2);
    EXPECT_FALSE(FolderExists(target));

    RunPython(std::string(kCorrupt) + "corrupt('" + zip + "', 'two.txt')\n");
    EXPECT_TRUE(zfile.Unzip());
    EXPECT_FALSE(FolderExists(target));
}

TEST_F(UnzipLibraryTest, WriteFailuresAreReportedAndLeaveNothingBehind) {
    const std::string zip = temp / "write.zip";
    MakeZip(zip, R"PY(
    add(z, 'blocked.txt', 'new')
    add(z, 'free.txt', 'free')
)PY");
    // A folder stands where the file would go.
    const std::string target = temp / "out";
    WriteFile(target + "/blocked.txt/inside.txt", "kept");
    cUnzip zfile = Prepared(zip, target);
    EXPECT_TRUE(zfile.Unzip());
    EXPECT_THAT(TreeBelow(target),
                ElementsAre("blocked.txt/", "blocked.txt/inside.txt", "free.txt"));
    EXPECT_EQ(ReadFile(target + "/blocked.txt/inside.txt"), "kept");

    // The target folder cannot be made: a file is in the way.
    WriteFile(temp / "file", "x");
    cUnzip blocked = Prepared(zip, temp / "file/out");
    EXPECT_TRUE(blocked.Unzip());
    EXPECT_EQ(ReadFile(temp / "file"), "x");
}

}  // namespace
}  // namespace kv::test
