// The extractor class through the real unzip library: listing, selection,
// extraction, and the class's own rules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "archive/cUnzip.h"
#include "platform/errors/Errors.h"
#include "platform/files/Files.h"
#include "platform/system/System.h"
#include "run/SharedValues.h"
#include "tests/archive/ArchiveFixture.h"
#include "tests/common/ScriptedFrontEnd.h"

namespace kv::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Runs cUnzip against real archives that MakeZip builds in the temp folder. A test ties an
// extractor to an archive and a target, usually through Prepared, then lists with Directory,
// narrows the choice with FileSelected and extracts with Unzip, and checks the getters, the files
// on disk and what the events recorder collected. Entries are numbered from 1 and exist only after
// Directory or AddEntry, so a selection has to follow the listing; without a listing Unzip takes
// the whole archive. Unzip returns false when all went well, and failures of the class's own rules
// arrive as RuntimeError.
class cUnzipTest : public ArchiveTest {
protected:
    // c.txt (stored), a/b/ (folder), a/b/c.txt and d/e.txt (deflated).
    std::string MakeSampleArchive() {
        const std::string zip = temp / "sample.zip";
        // The three file entries hold 5, 3000 and 3 bytes, and several tests count on these sizes.
        // Two of them share the name c.txt, so a flat extraction sends both to the same file.
        MakeZip(zip, R"PY(
    add(z, 'c.txt', 'hello', method=zipfile.ZIP_STORED)
    add(z, 'a/b/', '')
    add(z, 'a/b/c.txt', 'abc' * 1000)
    add(z, 'd/e.txt', 'eee', date=(1999, 12, 31, 23, 59, 58))
)PY");
        return zip;
    }
};

TEST_F(cUnzipTest, ListsEveryFileEntryInArchiveOrderWithItsFields) {
    cUnzip zfile = Prepared(MakeSampleArchive(), temp.Path());
    EXPECT_EQ(zfile.Directory(), 0);

    ASSERT_EQ(zfile.FileCount(), 3);  // the folder entry a/b/ is dropped
    EXPECT_EQ(zfile.Filename(1), "c.txt");
    EXPECT_EQ(zfile.FileDirectory(1), "");
    EXPECT_EQ(zfile.Filename(2), "c.txt");
    EXPECT_EQ(zfile.FileDirectory(2), "a/b");
    EXPECT_EQ(zfile.Filename(3), "e.txt");
    EXPECT_EQ(zfile.FileDirectory(3), "d");

    EXPECT_EQ(zfile.FileSize(1), 5);
    EXPECT_EQ(zfile.FileCRC(1), 0x3610A686u);  // CRC-32 of "hello"
    EXPECT_EQ(zfile.FileCompressionMethod(1), "Stored");
    // The ratio is the packed size as a percentage of the full size, so a stored entry has 100 and
    // its packed size comes out as 5 * 100 / 100 = 5.
    EXPECT_EQ(zfile.FileCompressionRatio(1), 100);
    EXPECT_EQ(zfile.FilePackedSize(1), 5);
    EXPECT_FALSE(zfile.FileEncrypted(1));
    EXPECT_EQ(ToIsoText(zfile.FileDate(1)), "2007-03-05 14:07:00");

    EXPECT_EQ(zfile.FileSize(2), 3000);
    EXPECT_EQ(zfile.FileCompressionMethod(2), "Deflated");
    // A thousand repeats of abc deflate to a small fraction of 3000 bytes; the bound leaves room
    // for differences in the compressor.
    EXPECT_LT(zfile.FileCompressionRatio(2), 10);
    // The listing keeps dates to the minute: the entry was written with 23:59:58 and is listed
    // with 23:59:00. The extracted file does get the seconds.
    EXPECT_EQ(ToIsoText(zfile.FileDate(3)), "1999-12-31 23:59:00");

    // Listed entries start out selected, so a caller has to switch off what it does not want.
    for (int32_t i = 1; i <= zfile.FileCount(); ++i) EXPECT_TRUE(zfile.FileSelected(i));
    // One status text per entry listed, the folder entry included, each with 1.
    ASSERT_EQ(events.progress.size(), 4u);
    for (const auto& report : events.progress) EXPECT_EQ(report.lCount, 1) << report.sMsg;
}

TEST_F(cUnzipTest, ExtractsFlatIntoTheFolderWhateverTheEntryFolders) {
    const std::string target = temp / "out";
    CreateFolder(target);
    cUnzip zfile = Prepared(MakeSampleArchive(), target);
    zfile.Directory();
    // Both c.txt entries would land on out/c.txt in a flat extraction. With the root one switched
    // off, the 3000 bytes found there can only come from a/b/c.txt.
    zfile.FileSelected(1, false);  // c.txt at the root

    EXPECT_FALSE(zfile.Unzip());
    // Neither a/ nor d/ appears, since folder names are not in use.
    EXPECT_THAT(TreeBelow(target), ElementsAre("c.txt", "e.txt"));
    std::string abc;
    for (int i = 0; i < 1000; ++i) abc += "abc";
    EXPECT_EQ(ReadFile(target + "/c.txt"), abc);
    EXPECT_EQ(ReadFile(target + "/e.txt"), "eee");
    // The file carries the entry's date (DOS times have two-second steps).
    EXPECT_EQ(ToIsoText(LastModified(target + "/e.txt")), "1999-12-31 23:59:58");
    // Unzip leaves the listing and the selection as they were.
    EXPECT_EQ(zfile.FileCount(), 3);
    EXPECT_FALSE(zfile.FileSelected(1));
    for (const auto& report : events.progress) EXPECT_EQ(report.lCount, 1) << report.sMsg;
}

// Every report of long work, as the front end gets it.
class WorkRecorder : public ScriptedFrontEnd {
public:
    struct Report {
        std::string name;
        int64_t done, total;
    };
    // Reports are kept in the order they arrive, because the test checks the first, the last and
    // that the count in between never falls.
    void WorkProgress(const std::string& name, int64_t done, int64_t total) override {
        reports.push_back({name, done, total});
    }
    // Counted rather than flagged, so that a second end for the same work would be noticed.
    void WorkEnded() override { ++ends; }
    std::vector<Report> reports;
    int ends = 0;
};

TEST_F(cUnzipTest, ExtractionReportsTheBytesOfTheSelectedEntries) {
    const std::string target = temp / "out";
    CreateFolder(target);
    cUnzip zfile = Prepared(MakeSampleArchive(), target);
    zfile.Directory();
    zfile.FileSelected(2, false);  // a/b/c.txt, 3000 bytes
    // The recorder is not handed to the extractor: being alive while Unzip runs is enough for it
    // to get the reports, so it must be created before the call.
    WorkRecorder work;
    EXPECT_FALSE(zfile.Unzip());
    ASSERT_GE(work.reports.size(), 2u);
    EXPECT_EQ(work.ends, 1);
    int64_t before = 0;
    for (const auto& report : work.reports) {
        EXPECT_EQ(report.name, "sample.zip");
        // The total is fixed from the listing and the selection: 5 + 3 = 8, without the 3000 bytes
        // of the entry switched off.
        EXPECT_EQ(report.total, 5 + 3);  // c.txt and e.txt only
        // Equal counts in a row are allowed; only a step backwards fails.
        EXPECT_GE(report.done, before);
        before = report.done;
    }
    EXPECT_EQ(work.reports.front().done, 0);
    EXPECT_EQ(work.reports.back().done, 8);

    // Without a listing the sizes are unknown, and nothing is reported.
    cUnzip unlisted = Prepared(MakeSampleArchive(), target);
    // The first run left c.txt and e.txt in the target, and here both c.txt entries go to one file
    // as well. Overwriting keeps the run free of replace questions.
    unlisted.OverwriteExisting(true);
    // The recorder is still alive and would get reports of the second run too, so what the first
    // run left is cleared.
    work.reports.clear();
    work.ends = 0;
    EXPECT_FALSE(unlisted.Unzip());
    EXPECT_TRUE(work.reports.empty());
    EXPECT_EQ(work.ends, 0);
}

TEST_F(cUnzipTest, ExtractsWithFoldersBelowTheTarget) {
    const std::string target = temp / "out";
    // The target folder is not created here; the extraction has to make it.
    cUnzip zfile = Prepared(MakeSampleArchive(), target);
    zfile.UseFolderNames(true);
    // Without a listing every entry is extracted, the folder entry included.
    EXPECT_FALSE(zfile.Unzip());
    // The archive has an entry for a/b/ but none for d/, which is made on the way to d/e.txt.
    EXPECT_THAT(TreeBelow(target),
                ElementsAre("a/", "a/b/", "a/b/c.txt", "c.txt", "d/", "d/e.txt"));
    EXPECT_EQ(ReadFile(target + "/c.txt"), "hello");
}

TEST_F(cUnzipTest, AllSelectedHandsTheLibraryNoNames) {
    // Only an extraction without an include list creates the folder entry
    // empty/, which the listing does not record.
    const std::string zip = temp / "folders.zip";
    MakeZip(zip, R"PY(
    add(z, 'empty/', '')
    add(z, 'f.txt', 'f')
)PY");
    const std::string target = temp / "out";
    cUnzip zfile = Prepared(zip, target);
    zfile.UseFolderNames(true);
    zfile.Directory();
    // The one listed entry is selected from the start, so the selection counts as complete
    // although the archive holds two entries. With f.txt passed as an include list, empty/ would
    // not be created.
    ASSERT_EQ(zfile.FileCount(), 1);
    EXPECT_FALSE(zfile.Unzip());
    EXPECT_THAT(TreeBelow(target), ElementsAre("empty/", "f.txt"));
}

TEST_F(cUnzipTest, OverwriteExistingReplacesWithoutAsking) {
    const std::string target = temp / "out";
    WriteFile(target + "/c.txt", "old");
    // A bare cUnzip starts with overwriting off and this test does not turn it on itself, so it
    // relies on what Prepared sets.
    cUnzip zfile = Prepared(MakeSampleArchive(), target);
    zfile.Directory();
    // Switching off a/b/c.txt matters as much as the rest: extracted flat it would also write
    // c.txt, and the content would no longer show which entry replaced the old file.
    zfile.FileSelected(2, false);
    zfile.FileSelected(3, false);
    EXPECT_FALSE(zfile.Unzip());
    EXPECT_EQ(ReadFile(target + "/c.txt"), "hello");
    EXPECT_THAT(events.overwritePaths, IsEmpty());
    EXPECT_THAT(TreeBelow(target), ElementsAre("c.txt"));  // no temporary file left
}

TEST_F(cUnzipTest, WithoutOverwriteTheReplaceAnswerDecides) {
    struct Case {
        const char* name;
        int32_t answer;  // -1: the handler leaves 100
        bool replaced;
    };
    const Case cases[] = {
        {"answer left at 100 keeps the file", -1, false},
        {"answer 102 replaces", UNZIP_REPLACE_YES, true},
        {"answer 103 replaces", UNZIP_REPLACE_ALL, true},
        {"answer 104 keeps", UNZIP_REPLACE_NONE, false},
    };
    const std::string zip = MakeSampleArchive();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each case keeps results apart. Adding 1 avoids a minus sign in the name:
        // the answer -1 gives out-0.
        const std::string target = temp / ("out-" + std::to_string(c.answer + 1));
        WriteFile(target + "/c.txt", "old");
        // The recorder is shared by the whole test, so it is renewed here; otherwise the paths
        // asked about in earlier cases would still be in the list.
        events = RecordingEvents();
        events.overwriteAnswer = c.answer;
        cUnzip zfile = Prepared(zip, target);
        zfile.OverwriteExisting(false);
        zfile.Directory();
        zfile.FileSelected(2, false);
        EXPECT_FALSE(zfile.Unzip());
        EXPECT_EQ(ReadFile(target + "/c.txt"), c.replaced ? "hello" : "old");
        EXPECT_EQ(ReadFile(target + "/e.txt"), "eee");  // not there before: no question
        // One question is asked, for the file already there, and it names the full target path
        // rather than the entry.
        EXPECT_THAT(events.overwritePaths, ElementsAre(target + "/c.txt"));
    }
}

TEST_F(cUnzipTest, NoHandlerKeepsExistingFilesWhenNotOverwriting) {
    const std::string target = temp / "out";
    WriteFile(target + "/e.txt", "old");
    // Overwriting is off by default and nobody can be asked, so the existing file wins.
    cUnzip zfile;  // no events at all
    zfile.ZipFile(MakeSampleArchive());
    zfile.UnzipFolder(target);
    EXPECT_FALSE(zfile.Unzip());
    EXPECT_EQ(ReadFile(target + "/e.txt"), "old");
    // Without a listing both c.txt entries are extracted flat to the same path. The root one comes
    // first in the archive and writes hello; a/b/c.txt then finds the file there and is not
    // allowed to replace it.
    EXPECT_EQ(ReadFile(target + "/c.txt"), "hello");
}

TEST_F(cUnzipTest, IncludeListHoldsTheSelectedEntryPathsInListingOrder) {
    const std::string zip = temp / "many.zip";
    MakeZip(zip, R"PY(
    for i in range(6):
        add(z, 'f%d/n%d.txt' % (i % 2, i), 'data %d' % i)
)PY");
    const std::string target = temp / "out";
    cUnzip zfile = Prepared(zip, target);
    zfile.Directory();
    ASSERT_EQ(zfile.FileCount(), 6);
    // Entry i of the archive is listed at i + 1, so positions 2 and 5 are f1/n1.txt and f0/n4.txt.
    // They lie in different folders, which shows that the names passed on carry the folder.
    for (int32_t i = 1; i <= 6; ++i) zfile.FileSelected(i, i == 2 || i == 5);
    EXPECT_FALSE(zfile.Unzip());
    EXPECT_THAT(TreeBelow(target), ElementsAre("n1.txt", "n4.txt"));
    EXPECT_EQ(ReadFile(target + "/n4.txt"), "data 4");
}

TEST_F(cUnzipTest, MoreThan1023SelectedNamesFailWithError9BeforeTheLibrary) {
    const std::string zip = temp / "big.zip";
    MakeZip(zip, R"PY(
    for i in range(1030):
        add(z, 'd/f%04d' % i, 'x', method=zipfile.ZIP_STORED)
)PY");
    struct Case {
        int32_t selected;
        bool fails;
    };
    // The two cases sit on either side of the limit: 1023 names pass and 1024 fail.
    for (const Case c : {Case{1024, true}, Case{1023, false}}) {
        SCOPED_TRACE(c.selected);
        const std::string target = temp / ("out" + std::to_string(c.selected));
        CreateFolder(target);
        cUnzip zfile = Prepared(zip, target);
        zfile.Directory();
        ASSERT_EQ(zfile.FileCount(), 1030);
        // Clears the entries after the wanted count; for 1024 these are 1025 to 1030. The archive
        // has to hold more entries than either case selects, since a complete selection passes no
        // names and would not meet the limit.
        for (int32_t i = c.selected + 1; i <= 1030; ++i) zfile.FileSelected(i, false);
        if (c.fails) {
            try {
                zfile.Unzip();
                ADD_FAILURE() << "no error";
            } catch (const RuntimeError& error) {
                EXPECT_EQ(error.Number, 9);
                EXPECT_EQ(error.Source, ProgramBaseName() + ".VBUnzip");
            }
            // The error comes before anything is written, so a refused call leaves no partial
            // extraction behind.
            EXPECT_THAT(TreeBelow(target), IsEmpty());
        } else {
            EXPECT_FALSE(zfile.Unzip());
            EXPECT_EQ(TreeBelow(target).size(), 1023u);
        }
    }
}

// An empty selection after a listing is not the same as no listing: the first extracts nothing,
// the second extracts everything.
TEST_F(cUnzipTest, NothingSelectedExtractsNothing) {
    const std::string target = temp / "out";
    CreateFolder(target);
    cUnzip zfile = Prepared(MakeSampleArchive(), target);
    zfile.Directory();
    for (int32_t i = 1; i <= zfile.FileCount(); ++i) zfile.FileSelected(i, false);
    EXPECT_FALSE(zfile.Unzip());
    EXPECT_THAT(TreeBelow(target), IsEmpty());
}

TEST_F(cUnzipTest, ListingRules) {
    const std::string zip = MakeSampleArchive();
    cUnzip zfile = Prepared(zip, temp.Path());
    zfile.Directory();
    zfile.Directory();  // appends every entry a second time
    ASSERT_EQ(zfile.FileCount(), 6);
    EXPECT_EQ(zfile.Filename(4), "c.txt");
    // The second pass starts at 4, so position 5 repeats position 2.
    EXPECT_EQ(zfile.FileDirectory(5), "a/b");

    zfile.ZipFile(zip);  // the same text still empties the listing
    EXPECT_EQ(zfile.FileCount(), 0);
    EXPECT_EQ(zfile.ZipFile(), zip);
}

TEST_F(cUnzipTest, IndexOutsideTheListingFailsWithError9) {
    cUnzip zfile = Prepared(MakeSampleArchive(), temp.Path());
    // The functions hold zfile by reference, so the same set serves before and after the listing
    // is filled. FileSelected appears twice because reading and setting are separate overloads,
    // each with its own index to check.
    const std::vector<std::pair<const char*, std::function<void(int32_t)>>> getters = {
        {"Filename", [&](int32_t i) { zfile.Filename(i); }},
        {"FileDirectory", [&](int32_t i) { zfile.FileDirectory(i); }},
        {"FileSize", [&](int32_t i) { zfile.FileSize(i); }},
        {"FilePackedSize", [&](int32_t i) { zfile.FilePackedSize(i); }},
        {"FileCompressionRatio", [&](int32_t i) { zfile.FileCompressionRatio(i); }},
        {"FileDate", [&](int32_t i) { zfile.FileDate(i); }},
        {"FileCRC", [&](int32_t i) { zfile.FileCRC(i); }},
        {"FileCompressionMethod", [&](int32_t i) { zfile.FileCompressionMethod(i); }},
        {"FileEncrypted", [&](int32_t i) { zfile.FileEncrypted(i); }},
        {"FileSelected get", [&](int32_t i) { zfile.FileSelected(i); }},
        {"FileSelected let", [&](int32_t i) { zfile.FileSelected(i, true); }},
    };
    // Expects RuntimeError with number 9; a call that returns normally is a failure, and the index
    // is added to the message.
    auto expectError9 = [](const std::function<void(int32_t)>& getter, int32_t index) {
        try {
            getter(index);
            ADD_FAILURE() << "no error for index " << index;
        } catch (const RuntimeError& error) {
            EXPECT_EQ(error.Number, 9) << index;
        }
    };
    for (const auto& [name, getter] : getters) {
        SCOPED_TRACE(name);
        expectError9(getter, 1);  // no listing yet
    }
    zfile.Directory();
    for (const auto& [name, getter] : getters) {
        SCOPED_TRACE(name);
        // Positions run from 1 to FileCount, here 3, so 0 and 4 are refused and 3 is accepted.
        expectError9(getter, 0);
        expectError9(getter, zfile.FileCount() + 1);
        EXPECT_NO_THROW(getter(zfile.FileCount()));
    }
}

// The limit applies to the product before the division. 21474837 * 100 is 2147483700, just above
// the largest 32-bit value 2147483647, so it fails although the quotient would fit.
TEST_F(cUnzipTest, PackedSizeIsSizeTimesRatioOver100In32Bits) {
    struct Case {
        int32_t size, ratio;
        int32_t packed;  // -1: overflow
    };
    // The division drops the fraction towards zero: 1001 * 33 = 33033 gives 330, and -33033 gives
    // -330, not -331.
    const Case cases[] = {
        {1000, 45, 450}, {1001, 33, 330}, {-1001, 33, -330}, {0, 100, 0},
        {INT32_MAX, 1, INT32_MAX / 100}, {21474837, 100, -1}, {100000000, 45, -1},
    };
    cUnzip zfile;
    for (const Case& c : cases) zfile.AddEntry("f", "", DateTime{}, c.size, 0, false, c.ratio, "");
    for (int32_t i = 1; i <= zfile.FileCount(); ++i) {
        // Positions in the listing start at 1 and the table at 0.
        const Case& c = cases[i - 1];
        SCOPED_TRACE(std::to_string(c.size) + " x " + std::to_string(c.ratio));
        // A negative expected value marks an overflow except where the size itself is negative;
        // without the second test the valid result -330 would be taken for one.
        if (c.packed >= 0 || c.size < 0) {
            EXPECT_EQ(zfile.FilePackedSize(i), c.packed);
        } else {
            try {
                zfile.FilePackedSize(i);
                ADD_FAILURE() << "no overflow";
            } catch (const RuntimeError& error) {
                // Number 6 is the overflow error, distinct from the 9 of a bad index.
                EXPECT_EQ(error.Number, 6);
            }
        }
    }
}

TEST_F(cUnzipTest, AddEntryDropsEntriesWithoutAName) {
    cUnzip zfile;
    // A folder alone does not make an entry: with an empty name nothing is added, and x becomes
    // position 1.
    zfile.AddEntry("", "a/b", DateTime{}, 0, 0, false, 0, "Stored");
    zfile.AddEntry("x", "a/b", DateTime{2007, 3, 5, 14, 7, 0}, 1, 2, true, 3, "Deflated");
    ASSERT_EQ(zfile.FileCount(), 1);
    EXPECT_EQ(zfile.Filename(1), "x");
    EXPECT_TRUE(zfile.FileEncrypted(1));
    EXPECT_TRUE(zfile.FileSelected(1));
}

TEST_F(cUnzipTest, OptionPropertiesReadBackWhatWasSet) {
    cUnzip zfile;
    EXPECT_FALSE(zfile.ExtractOnlyNewer());
    EXPECT_FALSE(zfile.OverwriteExisting());
    EXPECT_EQ(zfile.MessageLevel(), 0);
    // Setter and getter share a name and differ by their parameters, so each pair is wrapped to
    // let one loop check them all.
    const std::vector<std::pair<std::function<void(bool)>, std::function<bool()>>> flags = {
        {[&](bool b) { zfile.ExtractOnlyNewer(b); }, [&] { return zfile.ExtractOnlyNewer(); }},
        {[&](bool b) { zfile.SpaceToUnderScore(b); }, [&] { return zfile.SpaceToUnderScore(); }},
        {[&](bool b) { zfile.PromptToOverwrite(b); }, [&] { return zfile.PromptToOverwrite(); }},
        {[&](bool b) { zfile.TestZip(b); }, [&] { return zfile.TestZip(); }},
        {[&](bool b) { zfile.UseFolderNames(b); }, [&] { return zfile.UseFolderNames(); }},
        {[&](bool b) { zfile.OverwriteExisting(b); }, [&] { return zfile.OverwriteExisting(); }},
        {[&](bool b) { zfile.ConvertCRToCRLF(b); }, [&] { return zfile.ConvertCRToCRLF(); }},
        {[&](bool b) { zfile.CaseSensitiveFileNames(b); },
         [&] { return zfile.CaseSensitiveFileNames(); }},
    };
    // Both values are set in turn, so an option that ignores its setter fails on one of them
    // whatever its default.
    for (const auto& [set, get] : flags) {
        set(true);
        EXPECT_TRUE(get());
        set(false);
        EXPECT_FALSE(get());
    }
    zfile.MessageLevel(7);
    EXPECT_EQ(zfile.MessageLevel(), 7);
    zfile.UnzipFolder("/some/folder/");
    EXPECT_EQ(zfile.UnzipFolder(), "/some/folder/");  // kept exactly as set
}

TEST_F(cUnzipTest, UnzipWithoutArchivePathDoesNothing) {
    // Pointing the system folder at a path without the library shows that Unzip returns before it
    // needs it. The folder has to be changed before the call.
    Folders().SystemFolder = temp / "no-library-here";  // the library is not even loaded
    cUnzip zfile;
    zfile.UnzipFolder(temp.Path());
    EXPECT_FALSE(zfile.Unzip());
}

TEST_F(cUnzipTest, EntryPathJoinsFolderAndNameWithSlashes) {
    EXPECT_EQ(cUnzip::EntryPath("", "c.txt"), "c.txt");
    EXPECT_EQ(cUnzip::EntryPath("a/b", "c.txt"), "a/b/c.txt");
    // Backslashes in the folder become slashes as well, so either style gives the same entry path.
    EXPECT_EQ(cUnzip::EntryPath("a\\b", "c.txt"), "a/b/c.txt");
}

TEST_F(cUnzipTest, GetVersionGivesTheLibraryVersion) {
    cUnzip zfile;
    // Starting from -1 shows that the zeros expected below were really written.
    int32_t major = -1, minor = -1, revision = -1;
    DateTime date{2001, 2, 3, 4, 5, 6};
    std::string extra = "unchanged?";
    zfile.GetVersion(major, minor, revision, date, extra);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 0);
    EXPECT_EQ(revision, 0);
    // The text passed in is replaced by ten blanks, while the date argument is not touched.
    EXPECT_EQ(extra, std::string(10, ' '));
    EXPECT_EQ(ToIsoText(date), "2001-02-03 04:05:06");  // left as passed
}

}  // namespace
}  // namespace kv::test
