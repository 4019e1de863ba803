// The listing parsers on lines as real servers print them.
#include <gtest/gtest.h>

#include "download/mFTP.h"
#include "internet/FtpListing.h"

namespace kv::net {
namespace {

// One line as a server prints it, with what ParseListLine must make of it. In rows where parses is
// false the fields after it are never compared, so they hold mere fillers.
struct ListCase {
    const char* name;
    const char* line;
    // The moment the parser takes as the present. A line with a time of day carries no year, so
    // its year follows from this value and not from the day the test is run.
    DateTime now;
    bool parses;
    const char* fileName;
    bool isFolder;
    DateTime time;
    // Folder rows expect -1 even where the line prints a number such as 4096: that column is not
    // taken as the size of a folder.
    int64_t size;
};

// Seen from here "Dec 20 10:14" lies two days back and gets the year 2026.
const DateTime kDecember{2026, 12, 22, 11, 40, 0};
// Seen from here "Dec 20 10:14" would lie eleven months ahead in 2026, so it becomes 2025. "Jan 11
// 02:00" is only 18 hours ahead and stays in 2026, which leaves room for a server clock or time
// zone running ahead.
const DateTime kJanuary{2026, 1, 10, 8, 0, 0};

// Rows that belong together mark out a rule. Two-digit DOS years fall in both centuries: 08 and 24
// give 2008 and 2024, 98 gives 1998. On the twelve-hour clock 12:00AM is hour 0, 12:30PM stays 12
// and 01:05PM becomes 13, while 13:14PM is refused. A month may be cut short or written out, but
// "Marz" and the two letters "ма" must fail. Blanks inside a name are kept as they are, two in a
// row included.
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
    {"ls under a Russian locale (glibc)",
     "-rw-r--r-- 1 root root 300460 мар  5  2024 kv512.zip", kDecember, true, "kv512.zip", false,
     {2024, 3, 5, 0, 0, 0}, 300460},
    {"Russian genitive May with a time of day", "-rw-r--r-- 1 ftp ftp 7 мая 20 10:14 kv.zip",
     kDecember, true, "kv.zip", false, {2026, 5, 20, 10, 14, 0}, 7},
    {"Russian nominative May in capitals", "-rw-r--r-- 1 ftp ftp 7 МАЙ 20  2024 kv.zip", kDecember,
     true, "kv.zip", false, {2024, 5, 20, 0, 0, 0}, 7},
    {"Russian four letters with a dot", "-rw-r--r-- 1 ftp ftp 7 февр. 1  2024 kv.zip", kDecember,
     true, "kv.zip", false, {2024, 2, 1, 0, 0, 0}, 7},
    {"Russian whole genitive name, no group", "drwxr-xr-x 2 ftp 4096 сентября 30  2008 kv",
     kDecember, true, "kv", true, {2008, 9, 30, 0, 0, 0}, -1},
    {"English whole name", "-rw-r--r-- 1 ftp ftp 7 June 2  2024 kv.zip", kDecember, true,
     "kv.zip", false, {2024, 6, 2, 0, 0, 0}, 7},
    {"numeric owner and group", "-rw-r--r-- 1 1000 1000 600 Jul 05  2024 kv.zip", kDecember, true,
     "kv.zip", false, {2024, 7, 5, 0, 0, 0}, 600},
    {"long-iso time style", "-rw-r--r-- 1 root root 600 2024-03-05 10:14 kv 512.zip", kDecember,
     true, "kv 512.zip", false, {2024, 3, 5, 10, 14, 0}, 600},
    {"total line", "total 12", kDecember, false, "", false, {}, 0},
    {"two letters are no month", "-rw-r--r-- 1 u g 600 ма 05  2024 kv.zip", kDecember, false, "",
     false, {}, 0},
    {"a word that only begins like a month", "-rw-r--r-- 1 u g 600 Marz 05  2024 kv.zip",
     kDecember, false, "", false, {}, 0},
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
        // ASSERT leaves the whole test at the first row that parses when it should not, or the
        // reverse, so later rows are not run. The EXPECT checks below go on to the next row.
        ASSERT_EQ(entry.has_value(), row.parses);
        if (!entry) continue;
        EXPECT_EQ(entry->FileName, row.fileName);
        EXPECT_EQ(entry->IsFolder, row.isFolder);
        // Compared as text, so a failure prints two readable dates.
        EXPECT_EQ(ToIsoText(entry->LastWriteTime), ToIsoText(row.time));
        EXPECT_EQ(entry->Size, row.size);
    }
}

// One MLSD line and the entry expected from it. There is no present moment here, since the modify
// fact carries its full year. The size fact is not checked by this table.
struct MlsdCase {
    const char* name;
    const char* line;
    bool parses;
    const char* fileName;
    bool isFolder;
    // Left empty where the modify fact is absent or unreadable: such a file is still listed, only
    // without a time.
    DateTime time;
};

// Fact names and values count in any case, and a fraction of a second is cut off:
// 20080305101400.123 gives 10:14:00. The name is what follows the first blank, further blanks
// included. The cdir and pdir lines stand for the folder itself and its parent and give no entry.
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
        // For the undated rows both sides are the text of a default DateTime, so a made-up time,
        // such as the present one, would fail here.
        EXPECT_EQ(ToIsoText(entry->LastWriteTime), ToIsoText(row.time));
    }
}

// Lines may end in CR LF or in LF alone, mixed in one listing, and the last may have no line end
// at all. Entries keep the order of the listing.
TEST(FtpListing, ListingSplitsLinesAndPassesOverWhatDoesNotParse) {
    // Of these six lines three remain: the total line, the garbage and the parent folder drop out.
    const std::string listing =
        "total 8\r\n"
        "-rw-r--r-- 1 u g 600 Mar 05  2024 first.zip\r\n"
        "garbage\n"
        "drwxr-xr-x 2 u g 4096 Mar 06  2024 second\n"
        "drwxr-xr-x 2 u g 4096 Mar 06  2024 ..\n"
        "-rw-r--r-- 1 u g 600 Mar 07  2024 third.zip";
    std::vector<FindData> entries = ParseListing(listing, false, kDecember);
    // ASSERT and not EXPECT, since the lines below index into the entries.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].FileName, "first.zip");
    EXPECT_EQ(entries[1].FileName, "second");
    EXPECT_TRUE(entries[1].IsFolder);
    EXPECT_EQ(entries[2].FileName, "third.zip");

    // The second argument now selects the MLSD form. The cdir line and the blank line drop out,
    // which leaves two files; the second has no time and is kept all the same.
    std::vector<FindData> mlsd = ParseListing(
        "type=cdir; .\r\ntype=file;modify=20240305000000; a.zip\r\n\r\ntype=file; b.zip\n", true,
        kDecember);
    ASSERT_EQ(mlsd.size(), 2u);
    EXPECT_EQ(mlsd[0].FileName, "a.zip");
    EXPECT_EQ(mlsd[1].FileName, "b.zip");
}

// A whole listing with the names it must yield, and whether something in it could not be read.
// Both can hold at once: one good line among garbage gives an entry and the flag.
struct ListingCase {
    const char* name;
    const char* listing;
    bool isMlsd;
    std::vector<std::string> entries;
    bool unreadable;  // lines were passed over as unreadable
};

// What the caller needs to tell an empty folder from a listing it cannot read.
TEST(FtpListing, EmptyListingsAndUnreadableOnes) {
    // Total lines, blank lines and the entries for the folder itself and its parent are expected
    // in a healthy listing, so they do not count as unreadable. Only folders are dropped for being
    // called "." or "..". A plain file of that name stays in the result, and it is
    // IsSafeListingName that refuses the name.
    const ListingCase cases[] = {
        {"no bytes", "", false, {}, false},
        {"total line alone, Russian", "итого 0\r\n", false, {}, false},
        {"total line and blank lines", "total 0\n\n \n", false, {}, false},
        {"total line of ls -h", "итого 8,0K\n", false, {}, false},
        {"the folder and its parent only",
         "drwxr-xr-x 2 u g 4096 мар  5  2024 .\ndrwxr-xr-x 9 u g 4096 мар  5  2024 ..\n", false,
         {}, false},
        {"MLSD folder and parent only", "type=cdir; .\r\ntype=pdir; ..\r\n", true, {}, false},
        {"nothing in a known form", "Имя  Размер\r\nkv512.zip 300460\r\n", false, {}, true},
        {"an unknown month", "-rw-r--r-- 1 u g 600 xyz 05  2024 kv.zip\n", false, {}, true},
        {"MLSD line without a name", "type=file;size=5;\r\n", true, {}, true},
        {"one readable line among others", "garbage\n-rw-r--r-- 1 u g 6 Mar 05  2024 a.zip\n",
         false, {"a.zip"}, true},
        {"a file calling itself the parent", "-rw-r--r-- 1 u g 6 Mar 05  2030 ..\n", false,
         {".."}, false},
        {"MLSD file calling itself the folder", "type=file;modify=20300101000000; .\r\n", true,
         {"."}, false},
    };
    for (const ListingCase& row : cases) {
        SCOPED_TRACE(row.name);
        // Starts above zero on purpose: if ParseListing left the count unwritten, the rows that
        // expect nothing unreadable would fail instead of passing by luck.
        size_t unreadable = 99;
        std::vector<FindData> entries = ParseListing(row.listing, row.isMlsd, kDecember, &unreadable);
        std::vector<std::string> names;
        for (const FindData& entry : entries) names.push_back(entry.FileName);
        EXPECT_EQ(names, row.entries);
        // Only zero or not zero matters to the row; the count itself is printed on a failure.
        EXPECT_EQ(unreadable > 0, row.unreadable) << unreadable;
    }
}

TEST(FtpListing, SafeNames) {
    // Names are std::string and not char pointers because one holds a NUL, which would end a C
    // string early; its length of 8 is given by hand for that reason. Refused are empty and
    // all-blank names, "." and "..", both kinds of slash and control characters, DEL among them. A
    // leading blank, Cyrillic letters and three dots are fine.
    const std::pair<std::string, bool> cases[] = {
        {"kv512.zip", true},
        {"Квелта 5.12.zip", true},
        {" leading blank.zip", true},
        {"...", true},
        {"", false},
        {".", false},
        {"..", false},
        {" ", false},
        {"   ", false},
        {"a/b", false},
        {"../kv.zip", false},
        {"a\\b", false},
        {std::string("nul\0.zip", 8), false},
        {"tab\tname.zip", false},
        {"\x1b[31mred.zip", false},
        {"cr\r.zip", false},
        {"del\x7f.zip", false},
    };
    for (const auto& [name, safe] : cases) EXPECT_EQ(IsSafeListingName(name), safe) << name;
}

// The two times sit at the edges of the day. A conversion between time zones would push 23:59:59
// into 6 March or 00:00:00 back into 4 March, so getting 5 March from both shows that none takes
// place.
TEST(FtpFileDate, DropsTheTimeOfDayWithoutConversion) {
    EXPECT_EQ(ToIsoText(mFTP::FtpFileDate({2008, 3, 5, 23, 59, 59})), "2008-03-05 00:00:00");
    EXPECT_EQ(ToIsoText(mFTP::FtpFileDate({2008, 3, 5, 0, 0, 0})), "2008-03-05 00:00:00");
}

}  // namespace
}  // namespace kv::net
