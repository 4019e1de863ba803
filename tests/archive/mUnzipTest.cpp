// The binding: loading the library, the name lists, the callbacks' rules and
// the path and date helpers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "archive/cUnzip.h"
#include "archive/mUnzip.h"
#include "platform/errors/Errors.h"
#include "platform/files/Files.h"
#include "platform/system/System.h"
#include "run/SharedValues.h"
#include "tests/archive/ArchiveFixture.h"

namespace kv::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class mUnzipTest : public ArchiveTest {
protected:
    // `entries` holds Python lines, one add call each. Every caller indents them by four blanks
    // and ends them with a newline. The order matters: the listing test finds the first added
    // entry at index 1.
    std::string MakeArchive(const std::string& name, const std::string& entries) {
        const std::string zip = temp / name;
        MakeZip(zip, entries);
        return zip;
    }
};

TEST_F(mUnzipTest, ALibraryThatCannotBeLoadedIsReRaisedWithTheBindingSource) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> prepare;  // fills the system folder
        int32_t number;
    };
    // Each stage of loading has its own Visual Basic error number: 53 for a file that is not
    // there, 48 for one that is not a loadable image, 453 for one that loads but lacks the
    // functions.
    const Case cases[] = {
        {"no library file", [](const std::string&) {}, 53},
        {"not a shared object",
         [](const std::string& folder) { WriteFile(folder + "/vbuzip10.dll", "MZ not ELF"); }, 48},
        {"a shared object without the entry points",
         [](const std::string& folder) {
             std::filesystem::copy_file(KV_PLAIN_SHARED_OBJECT, folder + "/vbuzip10.dll");
         },
         453},
    };
    const std::string zip = MakeArchive("a.zip", "    add(z, 'a.txt', 'a')\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder in each round, so the library file of one case cannot be found by the
        // next.
        TempFolder system;
        c.prepare(system.Path());
        Folders().SystemFolder = system.Path();
        cUnzip zfile;
        zfile.ZipFile(zip);
        zfile.UnzipFolder(temp / "out");
        // Each of the three calls has to load the library by itself. The lambdas hold zfile by
        // reference and so must run within this round.
        const std::vector<std::pair<const char*, std::function<void()>>> calls = {
            {"Directory", [&] { zfile.Directory(); }},
            {"Unzip", [&] { zfile.Unzip(); }},
            {"GetVersion",
             [&] {
                 int32_t major, minor, revision;
                 DateTime date;
                 std::string extra;
                 zfile.GetVersion(major, minor, revision, date, extra);
             }},
        };
        for (const auto& [name, call] : calls) {
            SCOPED_TRACE(name);
            try {
                call();
                ADD_FAILURE() << "no error";
            } catch (const RuntimeError& error) {
                EXPECT_EQ(error.Number, c.number);
                EXPECT_THAT(error.Description, HasSubstr("vbuzip10.dll"));
                EXPECT_EQ(error.Source, ProgramBaseName() + ".VBUnzip");
            }
            // The pointer must be null again although the call threw: zfile ends with this round,
            // and a pointer left behind would outlive it.
            EXPECT_EQ(mUnzip::ActiveUnzip, nullptr);
        }
        // Unzip has to fail before it makes the target folder, so a library that cannot be loaded
        // leaves no trace on the disk.
        EXPECT_FALSE(FolderExists(temp / "out"));
    }
    // The good library is loaded again once the system folder names it.
    Folders().SystemFolder = LibrarySystemFolder();
    cUnzip zfile;
    zfile.ZipFile(zip);
    zfile.Directory();
    EXPECT_EQ(zfile.FileCount(), 1);
}

TEST_F(mUnzipTest, NameListsOf1024OrMoreFailWithError9) {
    const std::string zip = MakeArchive("a.zip", "    add(z, 'a.txt', 'a')\n");
    cUnzip zfile;
    UnzipOptions options{};
    // The options hold plain pointers into the strings, so `zip` has to live, unchanged, until the
    // last library call below.
    options.ZipFile = zip.c_str();
    options.TargetFolder = "";
    // In list mode a run that gets through shows as a FileCount of 1, which is how the checks
    // below tell a refused call from one that was carried out.
    options.ListMode = 1;
    // With 1100 names a count of 1024 stays inside the vector and can only fail on the limit
    // itself, while 1101 is one more than the vector holds.
    const std::vector<std::string> names(1100, "a.txt");
    struct Case {
        const char* name;
        int32_t includeCount, excludeCount;
    };
    const Case cases[] = {
        {"include 1024", 1024, 0},
        {"exclude 1024", 0, 1024},
        {"more names counted than given", 1101, 0},
        {"negative count", -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            mUnzip::CallUnzipLibrary(zfile, options, c.includeCount, names, c.excludeCount, names);
            ADD_FAILURE() << "no error";
        } catch (const RuntimeError& error) {
            EXPECT_EQ(error.Number, 9);
            EXPECT_EQ(error.Source, ProgramBaseName() + ".VBUnzip");
        }
        EXPECT_EQ(mUnzip::ActiveUnzip, nullptr);
        EXPECT_EQ(zfile.FileCount(), 0);  // the library was not entered
    }
    // 1023 is the largest count accepted. The same zfile works after four refused calls, and 1023
    // copies of one name still list the entry once.
    EXPECT_EQ(mUnzip::CallUnzipLibrary(zfile, options, 1023, names, 0, {}), 0);
    EXPECT_EQ(zfile.FileCount(), 1);
}

TEST_F(mUnzipTest, IncludeAndExcludeListsSelectEntries) {
    const std::string zip = MakeArchive("a.zip",
                                        "    add(z, 'a/one.txt', '1')\n"
                                        "    add(z, 'a/two.txt', '2')\n"
                                        "    add(z, 'three.txt', '3')\n");
    // `tree` expects bare names: a/one.txt arrives as one.txt, with no folder "a" in the target.
    // The names stand in sorted order, not in that of the include list, which names three.txt
    // first.
    struct Case {
        const char* name;
        std::vector<std::string> include, exclude;
        int32_t result;
        std::vector<std::string> tree;
    };
    const Case cases[] = {
        {"include", {"three.txt", "a/one.txt"}, {}, 0, {"one.txt", "three.txt"}},
        {"backslashes match too", {"a\\two.txt"}, {}, 0, {"two.txt"}},
        {"exclude", {}, {"a/two.txt"}, 0, {"one.txt", "three.txt"}},
        {"unmatched name fails, the rest extracted", {"a/one.txt", "nothing.txt"}, {},
         UNZIP_NOT_MATCHED, {"one.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Targets are out-0 to out-3, so that files from an earlier case cannot pass for this
        // one's. The index is the distance of `c` from the start of the array, which works only
        // while `c` is a reference and not a copy.
        const std::string target = temp / ("out-" + std::to_string(&c - cases));
        cUnzip zfile(&events);
        UnzipOptions options{};
        options.ZipFile = zip.c_str();
        options.TargetFolder = target.c_str();
        options.OverwriteExisting = 1;
        // The counts are passed beside the vectors and must agree with them. For the unmatched
        // name the result is an error code although one.txt was extracted, so result and tree are
        // checked separately.
        EXPECT_EQ(mUnzip::CallUnzipLibrary(zfile, options,
                                           static_cast<int32_t>(c.include.size()), c.include,
                                           static_cast<int32_t>(c.exclude.size()), c.exclude),
                  c.result);
        EXPECT_EQ(TreeBelow(target), c.tree);
    }
}

TEST_F(mUnzipTest, ErrorsInsideHandlersAreIgnoredAndTheirAnswersStand) {
    const std::string zip = MakeArchive("a.zip",
                                        "    add(z, 'x', 'short name')\n"
                                        "    add(z, 'keep.txt', 'new')\n"
                                        "    add(z, 'stop.txt', 'never')\n");
    const std::string target = temp / "out";
    // The file has to exist beforehand, or no overwrite question would be raised for keep.txt.
    WriteFile(target + "/keep.txt", "old");
    events.throwInHandlers = true;
    events.overwriteAnswer = UNZIP_REPLACE_YES;
    events.cancelAt = "stop.txt";
    cUnzip zfile(&events);
    zfile.ZipFile(zip);
    zfile.UnzipFolder(target);
    // Unzip gives true when the run was broken off, as here or by a refused password, and false
    // when it went through.
    EXPECT_TRUE(zfile.Unzip());  // cancelled at stop.txt
    EXPECT_EQ(ReadFile(target + "/x"), "short name");
    EXPECT_EQ(ReadFile(target + "/keep.txt"), "new");
    EXPECT_FALSE(FileExists(target + "/stop.txt"));
    // A one-character path still reaches the Cancel event.
    EXPECT_THAT(events.cancelPaths, ElementsAre("x", "keep.txt", "stop.txt"));
    // This event names the full path in the target folder, whereas the Cancel event gets the
    // entry's name. Nothing is asked for x, because no such file stood there.
    EXPECT_THAT(events.overwritePaths, ElementsAre(target + "/keep.txt"));
    EXPECT_FALSE(events.progress.empty());
    EXPECT_EQ(mUnzip::ActiveUnzip, nullptr);
}

TEST_F(mUnzipTest, PasswordGivenByAThrowingHandlerIsUsedAndRefusalLastsOneCall) {
    const std::string source = temp / "secret";
    WriteFile(source + "/s.txt", "secret");
    const std::string zip = temp / "enc.zip";
    // The cd makes the entry's name plain s.txt, without the folder it came from.
    RunFixtureCommand("cd '" + source + "' && 7z a -tzip -pPASS -mem=ZipCrypto '" + zip +
                      "' s.txt");
    cUnzip zfile(&events);
    zfile.ZipFile(zip);
    zfile.UnzipFolder(temp / "refused");
    EXPECT_TRUE(zfile.Unzip());
    // The refusal is kept in the binding, not in zfile, so the next call has to clear it or it
    // would never ask for a password again.
    EXPECT_TRUE(mUnzip::PasswordCancelled);
    EXPECT_EQ(events.passwordRequests, 1);

    // A new call asks again.
    events.passwords = {"", "PASS"};
    events.throwInHandlers = true;
    zfile.UnzipFolder(temp / "given");
    EXPECT_FALSE(zfile.Unzip());
    // Nothing here sets the counter back after the first call's 1, so 2 means that the second call
    // asked once more.
    EXPECT_EQ(events.passwordRequests, 2);
    EXPECT_EQ(ReadFile(temp / "given/s.txt"), "secret");
}

TEST_F(mUnzipTest, LongPathsPassWholeThroughListingSelectionAndStatus) {
    // 154 letters, 279 bytes: longer than a one-byte-per-letter limit would keep.
    const std::string folder = "Калькуляционные карточки";
    const std::string card =
        "Технологическая карта блюда «Суп-пюре из тыквы со сливками и гренками» "
        "для банкетного меню зимнего сезона 2026 (исправленная).doc";
    const std::string zip = MakeArchive("long.zip",
                                        "    add(z, '" + folder + "/" + card + "', 'card')\n"
                                        "    add(z, 'short.txt', 'short')\n"
                                        "    add(z, 'g' * 1100, 'long')\n");
    cUnzip zfile(&events);
    zfile.ZipFile(zip);
    zfile.UnzipFolder(temp / "out");
    zfile.Directory();
    // ASSERT ends the test here on a wrong count, since the lines below use the indexes 1 to 3.
    ASSERT_EQ(zfile.FileCount(), 3);
    EXPECT_EQ(zfile.FileDirectory(1), folder);
    EXPECT_EQ(zfile.Filename(1), card);
    EXPECT_EQ(zfile.Filename(3), std::string(1100, 'g'));
    // The status text of the 1100-byte name is raised too.
    EXPECT_EQ(events.progress.size(), 3u);

    // A partial selection hands the library the whole path, which matches.
    zfile.FileSelected(2, false);
    // Entry 3 could not be written in any case: its name has 1100 bytes, and the usual Linux file
    // systems allow 255.
    zfile.FileSelected(3, false);
    EXPECT_FALSE(zfile.Unzip());
    EXPECT_THAT(TreeBelow(temp / "out"), ElementsAre(card));
    EXPECT_EQ(ReadFile(temp / "out/" + card), "card");
}

TEST_F(mUnzipTest, ToBackslashesGivesThePositionAfterTheLastSeparator) {
    struct Case {
        std::string text;
        int32_t position;
    };
    // Positions count from 1. In "a/b/c.txt" the last slash is the 4th character, so the name
    // starts at 5. Without a separator the answer is 1, the whole text being the name, and "a/b/"
    // gives 5, one past its end.
    const Case cases[] = {{"a/b/c.txt", 5}, {"c.txt", 1}, {"", 1}, {"/x", 2}, {"a/b/", 5}};
    for (const Case& c : cases) {
        // The function takes its text by reference and may change it, so it works on a copy and
        // the case keeps the original to compare with.
        std::string text = c.text;
        EXPECT_EQ(mUnzip::ToBackslashes(text), c.position) << c.text;
        EXPECT_EQ(text, c.text);  // "/" is this platform's separator
    }
}

TEST_F(mUnzipTest, SplitEntryPathCutsAtTheLastSlash) {
    struct Case {
        std::string path, folder, name;
    };
    // The path ends at its first zero byte: of the ten bytes in the fifth case only the seven of
    // "a/b.txt" count, and the slash behind the zero is not taken for the last one. The length 10
    // is spelled out because a string made from the bare literal would stop at the zero.
    const Case cases[] = {
        {"a/b/c.txt", "a/b", "c.txt"},
        {"c.txt", "", "c.txt"},
        {"a/b/", "a/b", ""},
        {"x\\y.txt", "", "x\\y.txt"},  // a backslash of the archive's own is no split point
        {std::string("a/b.txt\0/c", 10), "a", "b.txt"},
        {"/root.txt", "", "root.txt"},
    };
    for (const Case& c : cases) {
        // The outputs start as "junk" to show that both are written, also where the result is
        // empty.
        std::string folder = "junk", name = "junk";
        mUnzip::SplitEntryPath(c.path, folder, name);
        EXPECT_EQ(folder, c.folder) << c.path;
        EXPECT_EQ(name, c.name) << c.path;
    }
}

TEST_F(mUnzipTest, ListingDateReadsTwoDigitYears) {
    struct Case {
        int year;
        int expected;
    };
    // Years 0 to 29 count from 2000 and 30 to 99 from 1900, so 29 gives 2029 and 30 gives 1930.
    // Years that already have four digits stay as they are.
    for (const Case c : {Case{7, 2007}, Case{0, 2000}, Case{29, 2029}, Case{30, 1930},
                         Case{99, 1999}, Case{2007, 2007}, Case{1980, 1980}}) {
        EXPECT_EQ(mUnzip::ListingDate(c.year, 3, 5, 14, 7), (DateTime{c.expected, 3, 5, 14, 7, 0}))
            << c.year;
    }
}

}  // namespace
}  // namespace kv::test
