// The unzip library as a ZIP reader, driven through cUnzip as the program
// drives it: safety of paths, damaged and missing archives, cancel,
// passwords, entry-name code pages, the threaded and the streaming paths.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "archive/cUnzip.h"
#include "files/Files.h"
#include "tests/archive/ArchiveFixture.h"

namespace kv::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Prepended to a fixture script: damages the data of one entry in place.
const char* const kCorrupt = R"PY(
import struct
def corrupt(path, name):
    with zipfile.ZipFile(path) as z:
        info = z.getinfo(name)
    data = bytearray(open(path, 'rb').read())
    offset = info.header_offset
    name_length, extra_length = struct.unpack('<HH', data[offset + 26:offset + 30])
    start = offset + 30 + name_length + extra_length
    for i in range(start + info.compress_size // 2, start + info.compress_size // 2 + 8):
        data[i] ^= 0x5A
    open(path, 'wb').write(data)
)PY";

// Deterministic mixed content: log-like text with some random blocks.
const char* const kMixedContent = R"PY(
import random
def mixed(size, seed):
    rng = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        if rng.random() < 0.1:
            out += rng.randbytes(rng.randint(100, 5000))
        else:
            out += ('2024-05-%02d 12:%02d:%02d INFO worker %d handled request %d\n' % (
                rng.randint(1, 28), rng.randint(0, 59), rng.randint(0, 59),
                rng.randint(1, 16), rng.randint(1, 10**6))).encode()
    return bytes(out[:size])
)PY";

class UnzipLibraryTest : public ArchiveTest {
protected:

    int ProgressStartingWith(const std::string& text) const {
        return static_cast<int>(std::count_if(
            events.progress.begin(), events.progress.end(),
            [&](const ProgressReport& report) { return report.sMsg.rfind(text, 0) == 0; }));
    }

    void ExpectEveryProgressCountIsOne() const {
        EXPECT_FALSE(events.progress.empty());
        for (const auto& report : events.progress) EXPECT_EQ(report.lCount, 1) << report.sMsg;
    }

    // Archive with the encrypted entries s1.txt, s2.txt and log.txt
    // (password PASS) made by 7-Zip. For ZipCrypto the fixture is made so that
    // the password "nope" is certain to be refused by the check byte.
    std::string MakeEncryptedArchive(const std::string& method) {
        const std::string source = temp / "secret";
        WriteFile(source + "/s1.txt", "first secret");
        WriteFile(source + "/s2.txt", "second secret");
        std::string log;
        for (int i = 0; i < 5000; ++i) log += "line " + std::to_string(i) + " of the log\n";
        WriteFile(source + "/log.txt", log);
        const std::string zip = temp / ("enc-" + method + ".zip");
        for (int attempt = 0; attempt < 20; ++attempt) {
            DiscardFile(zip);
            RunFixtureCommand("cd '" + source + "' && 7z a -tzip -pPASS -mem=" + method + " '" +
                              zip + "' s1.txt s2.txt log.txt");
            if (method != "ZipCrypto") return zip;
            const int wrongRefused = RunCommand(SystemPython() + " -c \"import zipfile,sys\n"
                                                "z = zipfile.ZipFile('" + zip + "')\n"
                                                "for n in z.namelist():\n"
                                                "    try:\n"
                                                "        z.open(n, pwd=b'nope').read()\n"
                                                "        sys.exit(1)\n"
                                                "    except RuntimeError: pass\n"
                                                "    except Exception: sys.exit(1)\n\"");
            if (wrongRefused == 0) return zip;
        }
        ADD_FAILURE() << "no usable encrypted fixture";
        return zip;
    }

    void ExpectSecretsExtracted(const std::string& target) {
        EXPECT_EQ(ReadFile(target + "/s1.txt"), "first secret");
        EXPECT_EQ(ReadFile(target + "/s2.txt"), "second secret");
        EXPECT_EQ(ReadFile(target + "/log.txt"), ReadFile(temp / "secret/log.txt"));
    }
};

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

TEST_F(UnzipLibraryTest, FoldersAreNotFollowedThroughSymbolicLinks) {
    const std::string zip = temp / "through.zip";
    MakeZip(zip, R"PY(
    add(z, 'linked/x.txt', 'x')
    add(z, 'linked/', '')
    add(z, 'real/y.txt', 'y')
)PY");
    const std::string target = temp / "out";
    CreateFolder(target);
    CreateFolder(temp / "elsewhere");
    std::filesystem::create_directory_symlink(temp / "elsewhere", target + "/linked");
    cUnzip zfile = Prepared(zip, target);
    zfile.UseFolderNames(true);
    EXPECT_TRUE(zfile.Unzip());
    EXPECT_THAT(TreeBelow(temp / "elsewhere"), IsEmpty());
    EXPECT_EQ(ReadFile(target + "/real/y.txt"), "y");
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

// 7-Zip's AES entries store their CRC as 0. libzip checks a stored one by
// its authentication code alone and reads it correctly; a deflated one fails
// its CRC check although intact. Either way, nothing unverified passes.
TEST_F(UnzipLibraryTest, SevenZipAesEntriesNeverPassUnverified) {
    const std::string zip = MakeEncryptedArchive("AES256");
    const std::string target = temp / "out";
    WriteFile(target + "/log.txt", "old log");
    events.passwords = {"PASS"};
    cUnzip zfile = Prepared(zip, target);
    zfile.Directory();
    ASSERT_EQ(zfile.FileCount(), 3);
    for (int32_t i = 1; i <= 3; ++i) {
        EXPECT_EQ(zfile.FileCompressionMethod(i),
                  zfile.Filename(i) == "log.txt" ? "Deflated" : "Stored");
    }
    EXPECT_TRUE(zfile.Unzip());
    EXPECT_EQ(ReadFile(target + "/s1.txt"), "first secret");
    EXPECT_EQ(ReadFile(target + "/s2.txt"), "second secret");
    EXPECT_EQ(ReadFile(target + "/log.txt"), "old log");
    EXPECT_EQ(ProgressStartingWith("damaged entry log.txt"), 1);

    RunPython(std::string(kCorrupt) + "corrupt('" + zip + "', 's2.txt')\n");
    const std::string damagedTarget = temp / "damaged";
    events = RecordingEvents();
    events.passwords = {"PASS"};
    cUnzip damaged = Prepared(zip, damagedTarget);
    EXPECT_TRUE(damaged.Unzip());
    EXPECT_THAT(TreeBelow(damagedTarget), ElementsAre("s1.txt"));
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
    EXPECT_EQ(zfile.Filename(3) + "\n" + zfile.Filename(4), ReadFile(temp / "high.txt"));

    // The include list names the decoded paths.
    zfile.FileSelected(2, false);
    zfile.FileSelected(3, false);
    zfile.FileSelected(4, false);
    EXPECT_FALSE(zfile.Unzip());
    EXPECT_THAT(TreeBelow(temp / "out"), ElementsAre("Отчёт №1.txt"));
    EXPECT_EQ(ReadFile(temp / "out/Отчёт №1.txt"), "cp866");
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
    cUnzip zfile = Prepared(zip, target);
    EXPECT_FALSE(zfile.Unzip());
    EXPECT_EQ(ReadFile(target + "/dup.txt"), "written at 250");
    EXPECT_EQ(ReadFile(target + "/empty.txt"), "");
    for (const auto& name : TreeBelow(source)) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ReadFile(target + "/" + name), ReadFile(source + "/" + name));
    }
    EXPECT_EQ(TreeBelow(target).size(), 402u);
    EXPECT_EQ(ProgressStartingWith("Extracted"), 403);
    ExpectEveryProgressCountIsOne();
}

TEST_F(UnzipLibraryTest, LargeEntryIsStreamedAndMatches) {
    const std::string zip = temp / "large.zip";
    const std::string source = temp / "large.src";
    RunPython(std::string(kMixedContent) + "data = mixed(6 << 20, 42)\n"
              "open('" + source + "', 'wb').write(data)\n"
              "with zipfile.ZipFile('" + zip + "', 'w') as z:\n"
              "    add(z, 'logs/large.log', data)\n"
              "    add(z, 'logs/stored.log', data[:3 << 20], method=zipfile.ZIP_STORED)\n");
    const std::string target = temp / "out";
    cUnzip zfile = Prepared(zip, target);
    EXPECT_FALSE(zfile.Unzip());
    const std::string expected = ReadFile(source);
    EXPECT_TRUE(ReadFile(target + "/large.log") == expected);
    EXPECT_TRUE(ReadFile(target + "/stored.log") == expected.substr(0, 3 << 20));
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
