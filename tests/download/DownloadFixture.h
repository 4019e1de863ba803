// The download folders and a known password, for the tests against real
// servers.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/files/Files.h"
#include "run/SharedValues.h"
#include "tests/common/TempFolder.h"
#include "tests/download/DownloadTest.h"

namespace kv::test {

// Gives the download tests a known password, a dated executable to compare server entries with,
// earlier copies to be replaced or kept, and checks for a single report or a single folder box. A
// test sets the scene with InstallExe and PutEarlierDownload, runs a download, and then reads what
// `ui` recorded.
inline constexpr const char* kPassword = "pqrst";
inline const std::string kDownloadFailed = "Ошибка загрузки обновления, повторите попытку позже!";

inline DateTime Day(int year, int month, int day, int hour = 0, int minute = 0) {
    return DateTime{year, month, day, hour, minute, 0};
}

// Binary content that a text-mode transfer would change.
inline std::string ContentOf(const std::string& name) {
    // The length 9 is given because the literal holds a NUL, where a plain conversion from const
    // char* would end. The name at the end makes the contents of two files differ.
    return std::string("PK\x03\x04\r\n\0\xff\n", 9) + name;
}

// The download folders, with a known password.
class DownloadFixture : public DownloadTest {
protected:
    DownloadFixture() : DownloadTest(kPassword) {}

    void InstallExe(const std::string& name, const DateTime& local) {
        const std::string path = JoinPath(Folders().ProgramFolder, name);
        WriteFile(path, "executable");
        SetModified(path, local.Year, local.Month, local.Day, local.Hour, local.Minute);
    }
    void PutEarlierDownload(const std::string& name) {
        WriteFile(Downloaded(name), "OLD " + name);
    }

    void ExpectOnlyReport(const std::string& text, const std::string& title) {
        // ASSERT returns from this helper on a wrong count, so messages[0] is not read from an
        // empty list; the calling test still goes on.
        ASSERT_EQ(ui.messages.size(), 1u);
        EXPECT_EQ(ui.messages[0].text, text);
        EXPECT_EQ(ui.messages[0].title, title);
        EXPECT_EQ(ui.messages[0].module, "");
        EXPECT_EQ(ui.messages[0].procedure, "");
        EXPECT_TRUE(ui.messages[0].IsReport());
    }
    void ExpectFolderBox() {
        ASSERT_EQ(ui.errorBoxes.size(), 1u);
        EXPECT_EQ(ui.errorBoxes[0].line1, "Не открывается папка");
        EXPECT_EQ(ui.errorBoxes[0].line2, "");
        EXPECT_EQ(ui.errorBoxes[0].line3, "");
        EXPECT_EQ(ui.errorBoxes[0].code, 0);
    }
};

}  // namespace kv::test
