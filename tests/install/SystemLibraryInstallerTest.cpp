/*
 * Runs the installer of system libraries on a prepared system folder and a system.zip, with the
 * user's answers queued in the scripted front end. A library that is new goes in unasked; one
 * already there is put to the user, and its old version is kept under WinSys in the run folder
 * when it is replaced. The tests then read the messages, both folders and the package itself,
 * which is deleted after a completed run, whatever was answered, and kept after a failure. Answers
 * have to be queued before the call, since the installer asks while it runs.
 */
#include <gtest/gtest.h>


#include <filesystem>

#include "install/SystemLibraryInstaller.h"
#include "platform/files/Files.h"
#include "platform/system/DateTime.h"
#include "platform/system/FileLock.h"
#include "run/SharedValues.h"
#include "tests/install/InstallFixture.h"

namespace kv::test {
namespace {

using namespace kv::mUpd;

class SystemLibraryInstaller : public InstallTest {
protected:
    // The preparation is a method of its own because a test with several rows calls it again: an
    // installed package is deleted and b.dll may have been replaced.
    SystemLibraryInstaller() { PrepareSystemFolderAndPackage(); }

    // b.dll is in the system folder, a.dll is not; system.zip brings both.
    void PrepareSystemFolderAndPackage() {
        std::filesystem::remove(System("a.dll"));
        WriteFile(System("b.dll"), "old b");
        // The time is set after the content, as writing the file would bring it up to date again.
        // It and the entry's date are both quoted in the question.
        SetModified(System("b.dll"), 2023, 11, 20, 9, 30, 15);
        MakeZip(Download("system.zip"), {{"a.dll", "new a", "2024-03-05 14:07:00"},
                                         {"b.dll", "new b", "2024-03-06 08:15:00"}});
    }
};

TEST_F(SystemLibraryInstaller, AsksOnceForTheLibraryThatExistsWithBothDates) {
    struct Case {
        const char* name;
        int32_t answer;
        bool replaced;
    } cases[] = {
        {"yes", kResultYes, true}, {"no", kResultNo, false}, {"closed", kResultNone, false}};
    // Closing the question counts as "no": b.dll keeps its old bytes. In all three rows a.dll goes
    // in and the package is deleted, since the answer concerns the one library asked about.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        frontEnd.messages.clear();
        // Empties the run folder, so that the copy saved in the "yes" row is not found in the rows
        // that expect none.
        RecreateFolder(Folders().RunBackupFolder);
        PrepareSystemFolderAndPackage();
        frontEnd.QueueAnswer(c.answer);

        InstallSystemLibraries();

        ASSERT_EQ(frontEnd.messages.size(), 1u);
        const ShownMessage& shown = frontEnd.messages[0];
        EXPECT_TRUE(shown.IsQuestion());
        EXPECT_EQ(shown.title, "Обновления");
        // The dates are built with GeneralDateText because their form depends on the locale; the
        // rest of the text is compared literally, with \r between lines.
        EXPECT_EQ(shown.text,
                  "Системная библиотека: b.dll\rуже имеется в системе\r"
                  "Дата создания имеющегося в системе файла: " +
                      GeneralDateText({2023, 11, 20, 9, 30, 15}) +
                      "\rДата создания файла-обновления: " +
                      GeneralDateText({2024, 3, 6, 8, 15, 0}) + "\r\rПерезаписать имеющийся файл?");
        EXPECT_EQ(ReadFile(System("a.dll")), "new a");
        EXPECT_EQ(ReadFile(System("b.dll")), c.replaced ? "new b" : "old b");
        EXPECT_EQ(FolderContents(RunFolder("WinSys")), c.replaced ? Names{"b.dll"} : Names{});
        if (c.replaced) {
            EXPECT_EQ(ReadFile(RunFolder("WinSys/b.dll")), "old b");
        }
        EXPECT_FALSE(FileExists(Download("system.zip")));
    }
}

TEST_F(SystemLibraryInstaller, EveryAnswerNoWritesNothingAndDeletesThePackage) {
    // Now both libraries of the package exist, so two questions come, and the default answer
    // serves them both.
    WriteFile(System("a.dll"), "old a");
    frontEnd.SetDefaultAnswer(kResultNo);
    InstallSystemLibraries();
    EXPECT_EQ(frontEnd.messages.size(), 2u);
    EXPECT_EQ(ReadFile(System("a.dll")), "old a");
    EXPECT_EQ(ReadFile(System("b.dll")), "old b");
    // Where a folder itself cannot be locked (Windows) its lock file is used
    // instead, and stays.
    Names expected = {"a.dll", "b.dll", "vbuzip10.dll"};
    // Whether the folder can be locked is tried out here instead of being tied to a platform. The
    // lock file goes to the front because the names are compared in order and the dot sorts first.
    if (!FileLock::TryLockFolder(Folders().SystemFolder).Held())
        expected.insert(expected.begin(), ".kvupdate.lock");
    EXPECT_EQ(FolderContents(Folders().SystemFolder), expected);
    EXPECT_TRUE(FolderExists(RunFolder("WinSys")));
    EXPECT_TRUE(FolderContents(RunFolder("WinSys")).empty());
    EXPECT_FALSE(FileExists(Download("system.zip")));
}

TEST_F(SystemLibraryInstaller, MidnightShowsTheDateAlone) {
    SetModified(System("b.dll"), 2023, 11, 20, 0, 0, 0);
    frontEnd.QueueAnswer(kResultNo);
    InstallSystemLibraries();
    ASSERT_EQ(frontEnd.messages.size(), 1u);
    // The general form of a midnight is the date alone, in every locale.
    const std::string shortDate = GeneralDateText(DateTime{2023, 11, 20, 0, 0, 0});
    // Checks the test's own assumption first: a colon here would mean that the locale still writes
    // a time, and the search below would prove nothing.
    ASSERT_EQ(shortDate.find(':'), std::string::npos) << shortDate;
    // The \r right after the date matters: without it, a date followed by a time would match as
    // well.
    EXPECT_NE(frontEnd.messages[0].text.find(
                  "Дата создания имеющегося в системе файла: " + shortDate + "\r"),
              std::string::npos)
        << frontEnd.messages[0].text;
}

TEST_F(SystemLibraryInstaller, EntryInAFolderIsTreatedByItsBareName) {
    WriteFile(System("c.ocx"), "old c");
    MakeZip(Download("system.zip"), {{"sub/c.ocx", "new c"}, {"sub/deeper/d.ocx", "new d"}});
    frontEnd.QueueAnswer(kResultYes);
    InstallSystemLibraries();
    // c.ocx exists under its bare name and is asked about; d.ocx is new and is not. The folders
    // sub and deeper inside the package are not created in the system folder.
    ASSERT_EQ(frontEnd.messages.size(), 1u);
    EXPECT_EQ(frontEnd.messages[0].text.rfind("Системная библиотека: c.ocx\r", 0), 0u);
    EXPECT_EQ(ReadFile(System("c.ocx")), "new c");
    EXPECT_EQ(ReadFile(System("d.ocx")), "new d");
    EXPECT_EQ(ReadFile(RunFolder("WinSys/c.ocx")), "old c");
    EXPECT_FALSE(FolderExists(System("sub")));
}

// An entry path of 150 letters (273 bytes) in a folder: the library of its
// whole bare name is asked about, backed up and replaced.
TEST_F(SystemLibraryInstaller, LongCyrillicNameIsAskedAboutBackedUpAndReplaced) {
    const std::string name =
        "Библиотека печати технологических и калькуляционных карт для общественного "
        "питания предприятий (обновлённая сборка 2026 г.).so";
    WriteFile(System(name), "old library");
    MakeZip(Download("system.zip"), {{"Общие библиотеки Квелты/" + name, "new library"}});
    frontEnd.QueueAnswer(kResultYes);

    InstallSystemLibraries();

    ASSERT_EQ(frontEnd.messages.size(), 1u);
    // rfind from position 0 tests the beginning of the text. With the \r after it the name must
    // appear whole, so a shortened one would fail.
    EXPECT_EQ(frontEnd.messages[0].text.rfind("Системная библиотека: " + name + "\r", 0), 0u);
    EXPECT_EQ(ReadFile(System(name)), "new library");
    EXPECT_EQ(ReadFile(RunFolder("WinSys/" + name)), "old library");
    EXPECT_FALSE(FileExists(Download("system.zip")));
}

TEST_F(SystemLibraryInstaller, PackageStaysWhenItCannotBeInstalledSafely) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas capture nothing and reach the run folder
        // through the shared Folders().
        void (*prepare)(const std::string& package);
    } cases[] = {
        {"no run folder", [](const std::string&) { Folders().RunBackupFolder.clear(); }},
        {"damaged entry", [](const std::string& p) { DamageZipEntry(p, "a.dll"); }},
        {"truncated", [](const std::string& p) { TruncateFile(p, 60); }},
    };
    // Saved because the first row clears the shared value; the loop puts it back before each case.
    const std::string runFolder = Folders().RunBackupFolder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        frontEnd.messages.clear();
        Folders().RunBackupFolder = runFolder;
        std::filesystem::remove(System("a.dll"));
        MakeZip(Download("system.zip"),
                {{"a.dll", std::string(100000, 'a'), "2024-03-05 14:07:00", true}});
        // Runs once the package is written, as two of the cases alter its file. Cut to 60 bytes it
        // loses the zip directory, which stands at the end. Without a run folder nothing is
        // installed either, even though a.dll is new and has no old version to keep.
        c.prepare(Download("system.zip"));

        InstallSystemLibraries();

        ExpectOneReportNaming(Download("system.zip"));
        EXPECT_TRUE(FileExists(Download("system.zip")));
        EXPECT_FALSE(FileExists(System("a.dll")));
        EXPECT_EQ(ReadFile(System("b.dll")), "old b");
    }
}

TEST_F(SystemLibraryInstaller, ErrorOfTheExtractorIsReportedAndThePackageKept) {
    // More names than the library's include list holds: the extractor fails
    // with error 9 before anything is written.
    std::vector<ZipEntrySpec> entries = {{"b.dll", "new b"}};
    // With b.dll this makes 1101 entries. Answering "no" for b.dll still leaves the 1100 new
    // names, lib0.dll to lib1099.dll, to be extracted.
    for (int i = 0; i < 1100; ++i) entries.push_back({"lib" + std::to_string(i) + ".dll", "x"});
    MakeZip(Download("system.zip"), entries);
    frontEnd.QueueAnswer(kResultNo);

    InstallSystemLibraries();

    // First comes the question about b.dll, then the report of the failure. The question is taken
    // out so that the helper, which expects a single report, can check what is left.
    ASSERT_EQ(frontEnd.messages.size(), 2u);
    frontEnd.messages.erase(frontEnd.messages.begin());
    ExpectOneReportNaming(Download("system.zip"));
    EXPECT_NE(frontEnd.messages[0].text.find("(код 9)"), std::string::npos);
    EXPECT_FALSE(FileExists(System("lib0.dll")));
    EXPECT_TRUE(FileExists(Download("system.zip")));
}

}  // namespace
}  // namespace kv::test
