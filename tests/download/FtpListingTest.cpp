// The listing parsers on lines as real servers print them.
#include <gtest/gtest.h>

#include "download/mFTP.h"
#include "internet/FtpListing.h"

namespace kv::net {
namespace {

struct ListCase {
    const char* name;
    const char* line;
    DateTime now;
    bool parses;
    const char* fileName;
    bool isFolder;
    DateTime time;
    int64_t size;
};

const DateTime kDecember{2026, 12, 22, 11, 40, 0};
const DateTime kJanuary{2026, 1, 10, 8, 0, 0};

const ListCase kListCases[] = {
    {"vsftpd, older file with year", "-rw-r--r--    1 0        0             600 Mar 05  2024 kv.zip",
     kDecember, true, "kv.zip", false, {2024, 3, 5, 0, 0, 0}, 600},
    {"vsftpd, recent file with time", "-rw-r--r--    1 0        0             600 Dec 20 10:14 recent.txt",
     kDecember, true, "recent.txt", false, {2026, 12, 20, 10, 14, 0}, 600},
    {"time of day that would lie in the future is last year's",
     "-rw-r--r--    1 0        0             600 Dec 20 10:14 kv.zip", kJanuary, true, "kv.zip",
     false, {2025, 12, 20, 10, 14, 0}, 600},
    {"time of day less than a day ahead stays this year",
     "-rw-r--r--    1 0        0             600 Jan 11 02:00 kv.zip", kJanuary, true, "kv.zip",
     false, {2026, 1, 11, 2, 0, 0}, 600},
    {"folder", "drwxr-xr-x    2 0        0            4096 Sep 11  2008 kv", kDecember, true, "kv",
     true, {2008, 9, 11, 0, 0, 0}, -1},
    {"pyftpdlib", "-rw-r--r--   1 root     root            4 Sep 11  2008 kv511.zip", kDecember,
     true, "kv511.zip", false, {2008, 9, 11, 0, 0, 0}, 4},
    {"name with blanks", "-rw-r--r-- 1 user group 1234 Jan  1  2020 my  file.zip", kDecember,
     true, "my  file.zip", false, {2020, 1, 1, 0, 0, 0}, 1234},
    {"symbolic link gives its own name",
     "lrwxrwxrwx 1 user group 7 Jan 01  2020 latest.zip -> kv.zip", kDecember, true,
     "latest.zip", false, {2020, 1, 1, 0, 0, 0}, 7},
    {"no group column", "-rw-r--r-- 1 ftp 600 Mar 05  2024 kv.zip", kDecember, true, "kv.zip",
     false, {2024, 3, 5, 0, 0, 0}, 600},
    {"Cyrillic name, month in capitals", "-rw-r--r-- 1 u g 10 MAR 05  2024 Квелта.zip",
     kDecember, true, "Квелта.zip", false, {2024, 3, 5, 0, 0, 0}, 10},
    {"DOS file", "03-05-24  10:14AM                  600 kv.zip", kDecember, true, "kv.zip", false,
     {2024, 3, 5, 10, 14, 0}, 600},
    {"DOS folder", "12-20-08  01:05PM       <DIR>          kv", kDecember, true, "kv", true,
     {2008, 12, 20, 13, 5, 0}, -1},
    {"DOS four-digit year, midnight", "09-11-2008  12:00AM  1 midnight.zip", kDecember, true,
     "midnight.zip", false, {2008, 9, 11, 0, 0, 0}, 1},
    {"DOS noon, last century", "09-11-98  12:30PM  1 noon.zip", kDecember, true, "noon.zip", false,
     {1998, 9, 11, 12, 30, 0}, 1},
    {"total line", "total 12", kDecember, false, "", false, {}, 0},
    {"text", "hello world, this is not a listing", kDecember, false, "", false, {}, 0},
    {"unknown month", "-rw-r--r-- 1 u g 600 Foo 05  2024 kv.zip", kDecember, false, "", false, {}, 0},
    {"no name", "-rw-r--r-- 1 u g 600 Mar 05  2024", kDecember, false, "", false, {}, 0},
    {"impossible day", "-rw-r--r-- 1 u g 600 Mar 45  2024 kv.zip", kDecember, false, "", false, {}, 0},
    {"DOS impossible month", "13-05-24  10:14AM  600 kv.zip", kDecember, false, "", false, {}, 0},
    {"DOS hour 13 with PM", "03-05-24  13:14PM  600 kv.zip", kDecember, false, "", false, {}, 0},
    {"empty", "", kDecember, false, "", false, {}, 0},
};

TEST(FtpListing, ListLinesOfRealServers) {
    for (const ListCase& row : kListCases) {
        SCOPED_TRACE(row.name);
        std::optional<FindData> entry = ParseListLine(row.line, row.now);
        ASSERT_EQ(entry.has_value(), row.parses);
        if (!entry) continue;
        EXPECT_EQ(entry->FileName, row.fileName);
        EXPECT_EQ(entry->IsFolder, row.isFolder);
        EXPECT_EQ(ToIsoText(entry->LastWriteTime), ToIsoText(row.time));
        EXPECT_EQ(entry->Size, row.size);
    }
}

struct MlsdCase {
    const char* name;
    const char* line;
    bool parses;
    const char* fileName;
    bool isFolder;
    DateTime time;
};

const MlsdCase kMlsdCases[] = {
    {"file", "type=file;modify=20080305235959;size=600; kv.zip", true, "kv.zip", false,
     {2008, 3, 5, 23, 59, 59}},
    {"folder", "type=dir;modify=20080911000000;perm=el; kv", true, "kv", true, {2008, 9, 11, 0, 0, 0}},
    {"fraction of seconds, blanks in the name, facts in any case",
     "Modify=20080305101400.123;TYPE=File;Size=5; name with  blanks.zip", true,
     "name with  blanks.zip", false, {2008, 3, 5, 10, 14, 0}},
    {"no time", "type=file;size=5; undated.zip", true, "undated.zip", false, {}},
    {"unreadable time", "type=file;modify=2008XX05101400; odd.zip", true, "odd.zip", false, {}},
    {"this folder", "type=cdir;modify=20080911000000; .", false, "", false, {}},
    {"parent folder", "type=pdir;modify=20080911000000; ..", false, "", false, {}},
    {"no name", "type=file;size=5;", false, "", false, {}},
};

TEST(FtpListing, MlsdLines) {
    for (const MlsdCase& row : kMlsdCases) {
        SCOPED_TRACE(row.name);
        std::optional<FindData> entry = ParseMlsdLine(row.line);
        ASSERT_EQ(entry.has_value(), row.parses);
        if (!entry) continue;
        EXPECT_EQ(entry->FileName, row.fileName);
        EXPECT_EQ(entry->IsFolder, row.isFolder);
        EXPECT_EQ(ToIsoText(entry->LastWriteTime), ToIsoText(row.time));
    }
}

TEST(FtpListing, ListingSplitsLinesAndPassesOverWhatDoesNotParse) {
    const std::string listing =
        "total 8\r\n"
        "-rw-r--r-- 1 u g 600 Mar 05  2024 first.zip\r\n"
        "garbage\n"
        "drwxr-xr-x 2 u g 4096 Mar 06  2024 second\n"
        "drwxr-xr-x 2 u g 4096 Mar 06  2024 ..\n"
        "-rw-r--r-- 1 u g 600 Mar 07  2024 third.zip";
    std::vector<FindData> entries = ParseListing(listing, false, kDecember);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].FileName, "first.zip");
    EXPECT_EQ(entries[1].FileName, "second");
    EXPECT_TRUE(entries[1].IsFolder);
    EXPECT_EQ(entries[2].FileName, "third.zip");

    std::vector<FindData> mlsd = ParseListing(
        "type=cdir; .\r\ntype=file;modify=20240305000000; a.zip\r\n\r\ntype=file; b.zip\n", true,
        kDecember);
    ASSERT_EQ(mlsd.size(), 2u);
    EXPECT_EQ(mlsd[0].FileName, "a.zip");
    EXPECT_EQ(mlsd[1].FileName, "b.zip");
}

TEST(FtpFileDate, DropsTheTimeOfDayWithoutConversion) {
    EXPECT_EQ(ToIsoText(mFTP::FtpFileDate({2008, 3, 5, 23, 59, 59})), "2008-03-05 00:00:00");
    EXPECT_EQ(ToIsoText(mFTP::FtpFileDate({2008, 3, 5, 0, 0, 0})), "2008-03-05 00:00:00");
}

}  // namespace
}  // namespace kv::net
