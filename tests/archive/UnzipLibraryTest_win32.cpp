// The unzip library's tests of what only Windows has: names that Windows reads
// as devices, streams or other files, paths that the ANSI code page cannot
// hold, and the checked archive read through the handle the caller holds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include <io.h>
#include <windows.h>

#include "archive/cUnzip.h"
#include "platform/errors/Errors.h"
#include "platform/files/CheckedFile.h"
#include "platform/files/Files.h"
#include "platform/text/WideText.h"
#include "tests/archive/UnzipLibraryFixture.h"

namespace kv::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Names that are files on Linux but something else on Windows are skipped
// with their reason; nothing is written for them, anywhere.
TEST_F(UnzipLibraryTest, NamesWindowsReadsAsOtherThingsAreSkipped) {
    struct Case {
        const char* entry;
        const char* reason;
    };
    const Case cases[] = {
        {"ok.txt:hidden", "which Windows reads as a drive or a stream"},
        {"sub/c:x.txt", "which Windows reads as a drive or a stream"},
        {"CON", "the name is that of a Windows device"},
        {"nul.txt", "the name is that of a Windows device"},
        {"d/Com1 .log", "the name is that of a Windows device"},
        {"lpt9", "the name is that of a Windows device"},
        {"name.", "the name ends with a dot or a blank, which Windows drops"},
        {"dir /f.txt", "the name ends with a dot or a blank, which Windows drops"},
        // Windows would read ".. " as "..": out of the target folder.
        {".. /evil.txt", "the name ends with a dot or a blank, which Windows drops"},
        {"... /evil.txt", "the name ends with a dot or a blank, which Windows drops"},
        {"a<b.txt", "the name holds a character that Windows does not allow in names"},
        {"what?.txt", "the name holds a character that Windows does not allow in names"},
    };
    const std::string zip = temp / "windows-names.zip";
    std::string body = "    add(z, 'ok.txt', 'ok')\n";
    for (const Case& c : cases) body += std::string("    add(z, '") + c.entry + "', 'bad')\n";
    MakeZip(zip, body);
    for (const bool useFolderNames : {false, true}) {
        SCOPED_TRACE(useFolderNames ? "with folders" : "flat");
        const std::string target = temp / (useFolderNames ? "tree" : "flat");
        events = RecordingEvents();
        cUnzip zfile = Prepared(zip, target);
        zfile.UseFolderNames(useFolderNames);
        EXPECT_TRUE(zfile.Unzip());
        EXPECT_THAT(TreeBelow(target), ElementsAre("ok.txt"));
        EXPECT_EQ(ReadFile(target + "/ok.txt"), "ok");
        for (const Case& c : cases) {
            SCOPED_TRACE(c.entry);
            const std::string shown = c.entry;
            EXPECT_EQ(ProgressStartingWith("Skipped " + shown + ": "), 1);
            bool withReason = false;
            for (const auto& report : events.progress)
                withReason |= report.sMsg.rfind("Skipped " + shown + ": ", 0) == 0 &&
                              report.sMsg.find(c.reason) != std::string::npos;
            EXPECT_TRUE(withReason);
        }
    }
}

// A folder link (made on the Linux side, which Wine shows as a reparse
// point) is not followed to write outside the target.
TEST_F(UnzipLibraryTest, FolderLinksAreNotFollowed) {
    const std::string zip = temp / "through.zip";
    MakeZip(zip, R"PY(
    add(z, 'linked/x.txt', 'x')
    add(z, 'linked/', '')
    add(z, 'real/y.txt', 'y')
)PY");
    const std::string target = temp / "out";
    CreateFolder(target);
    CreateFolder(temp / "elsewhere");
    RunFixtureCommand("ln -s '" + (temp / "elsewhere") + "' '" + target + "/linked'");
    cUnzip zfile = Prepared(zip, target);
    zfile.UseFolderNames(true);
    EXPECT_TRUE(zfile.Unzip());
    EXPECT_THAT(TreeBelow(temp / "elsewhere"), ::testing::IsEmpty());
    EXPECT_EQ(ReadFile(target + "/real/y.txt"), "y");
}

// An extracted file is given its entry's date, as the C library's mktime
// reads the entry's DOS date in the local zone.
TEST_F(UnzipLibraryTest, ExtractedFilesHaveTheirEntriesDates) {
    const std::string zip = temp / "dated.zip";
    MakeZip(zip, "    add(z, 'dated.txt', 'd', date=(2007, 3, 5, 14, 7, 30))\n");
    cUnzip zfile = Prepared(zip, temp / "out");
    EXPECT_FALSE(zfile.Unzip());
    const HANDLE file = ::CreateFileW(Widen(temp / "out/dated.txt").c_str(), GENERIC_READ,
                                      FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    FILETIME written{};
    ASSERT_TRUE(::GetFileTime(file, nullptr, nullptr, &written));
    ::CloseHandle(file);
    const long long ticks =
        (static_cast<long long>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
    std::tm fields{};
    fields.tm_year = 107;
    fields.tm_mon = 2;
    fields.tm_mday = 5;
    fields.tm_hour = 14;
    fields.tm_min = 7;
    fields.tm_sec = 30;
    fields.tm_isdst = -1;
    EXPECT_EQ((ticks - 116444736000000000LL) / 10000000LL,
              static_cast<long long>(std::mktime(&fields)));
}

// Cyrillic archive paths and target folders, which code page 1251 holds,
// reach the right files through the library's ANSI edge.
TEST_F(UnzipLibraryTest, CyrillicPathsOfTheCodePageWork) {
    const std::string folder = temp / "Обновления";
    CreateFolder(folder);
    const std::string zip = folder + "/Квелта.zip";
    MakeZip(zip, "    add(z, 'Шаблоны/Меню.dot', 'menu')\n");
    const std::string target = temp / "Данные/Шаблоны";
    cUnzip zfile = Prepared(zip, target);
    zfile.Directory();
    ASSERT_EQ(zfile.FileCount(), 1);
    EXPECT_FALSE(zfile.Unzip());
    EXPECT_EQ(ReadFile(target + "/Меню.dot"), "menu");
    for (const auto& report : events.progress)
        EXPECT_EQ(report.sMsg.find('?'), std::string::npos) << report.sMsg;
}

// An archive path or target folder that the library's code page cannot hold
// fails the call before the library is entered, as the binding's own error,
// rather than naming another file.
TEST_F(UnzipLibraryTest, PathsTheCodePageCannotHoldFailClearly) {
    const std::string folder = temp / "Ωμέγα";
    const std::string zip = folder + "/a.zip";
    CreateFolder(folder);
    MakeZip(zip, "    add(z, 'a.txt', 'a')\n");
    const std::string plainZip = temp / "a.zip";
    MakeZip(plainZip, "    add(z, 'a.txt', 'a')\n");
    struct Case {
        const char* name;
        std::string zip, target;
    };
    const Case cases[] = {
        {"the archive", zip, temp / "out"},
        {"the target folder", plainZip, folder + "/out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cUnzip zfile = Prepared(c.zip, c.target);
        try {
            zfile.Unzip();
            ADD_FAILURE() << "no error";
        } catch (const RuntimeError& error) {
            EXPECT_EQ(error.Number, 52);
            EXPECT_THAT(error.Description, HasSubstr("кодовой странице системы"));
            EXPECT_THAT(error.Source, HasSubstr(".VBUnzip"));
        }
        EXPECT_FALSE(FolderExists(temp / "out"));
        EXPECT_FALSE(FolderExists(folder + "/out"));
    }
}

// The archive checked for its signature is read by the library through the
// file the caller holds sharing reading only: nobody can swap it meanwhile,
// and the library's texts still name it as the caller does.
TEST_F(UnzipLibraryTest, TheHeldArchiveIsTheOneRead) {
    const std::string zip = temp / "kv512.zip";
    MakeZip(zip,
            "    add(z, 'kv.exe', 'checked')\n"
            "    add(z, 'broken.txt', ''.join('line %d\\n' % i for i in range(4000)))\n");
    RunPython(std::string(kCorrupt) + "corrupt('" + zip + "', 'broken.txt')\n");
    const std::string other = temp / "other.zip";
    MakeZip(other, "    add(z, 'kv.exe', 'swapped')\n");
    int error = 0;
    const int fd = OpenCheckedFile(zip, error);
    ASSERT_GE(fd, 0) << error;
    cUnzip zfile(&events);
    zfile.ZipFile(zip, fd);
    // The path the library is given reaches the very file of the handle.
    BY_HANDLE_FILE_INFORMATION held{}, reached{};
    ASSERT_TRUE(::GetFileInformationByHandle(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)), &held));
    const HANDLE again = ::CreateFileW(Widen(zfile.ReadPath()).c_str(), GENERIC_READ,
                                       FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(again, INVALID_HANDLE_VALUE) << zfile.ReadPath();
    ASSERT_TRUE(::GetFileInformationByHandle(again, &reached));
    ::CloseHandle(again);
    EXPECT_EQ(reached.dwVolumeSerialNumber, held.dwVolumeSerialNumber);
    EXPECT_EQ(reached.nFileIndexHigh, held.nFileIndexHigh);
    EXPECT_EQ(reached.nFileIndexLow, held.nFileIndexLow);
    zfile.OverwriteExisting(true);
    zfile.UnzipFolder(temp / "out");

    // The swap is refused while the archive is held.
    EXPECT_FALSE(::MoveFileExW(Widen(other).c_str(), Widen(zip).c_str(),
                               MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(zfile.Directory(), 0);
    EXPECT_EQ(zfile.FileCount(), 2);
    EXPECT_TRUE(zfile.Unzip());
    EXPECT_EQ(ReadFile(temp / "out/kv.exe"), "checked");
    EXPECT_FALSE(FileExists(temp / "out/broken.txt"));
    bool damagedReported = false;
    for (const auto& report : events.progress) {
        damagedReported |= report.sMsg.find("damaged entry broken.txt") != std::string::npos;
        if (zfile.ReadPath() != zip)
            EXPECT_EQ(report.sMsg.find(zfile.ReadPath()), std::string::npos) << report.sMsg;
    }
    EXPECT_TRUE(damagedReported);
    CloseDescriptor(fd);
}

}  // namespace
}  // namespace kv::test
