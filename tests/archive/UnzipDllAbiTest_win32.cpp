// vbuzip10.dll as a 32-bit Windows program sees it: loaded by LoadLibraryW,
// its entry points found by their plain names, its records laid out here by
// hand, 4-byte pointers and all, its callbacks __stdcall and its texts in the
// ANSI code page. Nothing of the library's own header is used.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <windows.h>

#include "platform/files/Files.h"
#include "platform/text/WideText.h"
#include "tests/archive/ArchiveFixture.h"

namespace kv::test {
namespace {

using ::testing::ElementsAre;

// The option record: fifteen 32-bit numbers, then the archive path and the
// target folder.
struct AbiOptions {
    int32_t extractOnlyNewer, spaceToUnderscore, promptToOverwrite, messageLevel, unused5,
        testZip, listMode, unused8, unused9, useFolderNames, overwriteExisting,
        convertCrToCrLf, unused13, caseSensitive, unused15;
    const char* zipFile;
    const char* targetFolder;
};
// Fifteen numbers take 60 bytes and two 4-byte pointers make 68, so a 64-bit build stops here, as
// does a field added or removed above.
static_assert(sizeof(AbiOptions) == 68);
static_assert(offsetof(AbiOptions, listMode) == 24);
static_assert(offsetof(AbiOptions, useFolderNames) == 36);
static_assert(offsetof(AbiOptions, overwriteExisting) == 40);
static_assert(offsetof(AbiOptions, zipFile) == 60);
static_assert(offsetof(AbiOptions, targetFolder) == 64);

// The array has a fixed size, and Call spends one slot on the closing empty string, which leaves
// room for 1023 names.
struct AbiNameList {
    const char* names[1024];
};
static_assert(sizeof(AbiNameList) == 4096);

using PrintFunction = int32_t(__stdcall*)(const char*, int32_t);
using ReplaceFunction = int32_t(__stdcall*)(char*);
using PasswordFunction = int32_t(__stdcall*)(char*, int32_t, const char*, const char*);
using ListingFunction = void(__stdcall*)(int32_t, int32_t, int16_t, int16_t, int16_t, int16_t,
                                         int16_t, int16_t, uint8_t, const char*, const char*,
                                         uint32_t, uint8_t);
using ServiceFunction = int32_t(__stdcall*)(const char*, int32_t);

struct AbiCallbacks {
    PrintFunction print;
    // Call never sets this slot, so the library gets a null pointer here.
    void* sound;
    ReplaceFunction replace;
    PasswordFunction password;
    ListingFunction listing;
    ServiceFunction service;
    int32_t totals[4];
    uint16_t count;
    // Spelled out so that the record's tail is visible: six pointers and four totals take 40
    // bytes, and the two 16-bit fields bring it to 44.
    uint16_t padding;
};
static_assert(sizeof(AbiCallbacks) == 44);
static_assert(offsetof(AbiCallbacks, listing) == 16);
static_assert(offsetof(AbiCallbacks, totals) == 24);
static_assert(offsetof(AbiCallbacks, count) == 40);

// The texts follow each other without gaps: 4 + 4 + 10 puts date at 18, 20 more put zlibVersion at
// 38, and 10 more put groups at 48.
struct AbiVersion {
    int32_t length;
    int32_t flags;
    char betaLevel[10];
    char date[20];
    char zlibVersion[10];
    uint8_t groups[4][4];
};
static_assert(sizeof(AbiVersion) == 64);
static_assert(offsetof(AbiVersion, date) == 18);
static_assert(offsetof(AbiVersion, zlibVersion) == 38);
static_assert(offsetof(AbiVersion, groups) == 48);

using SingleEntryUnzip = int32_t(__stdcall*)(int32_t, AbiNameList*, int32_t, AbiNameList*,
                                             AbiOptions*, AbiCallbacks*);
using Version = void(__stdcall*)(AbiVersion*);

// The length is passed explicitly, so no terminator is counted in the result. An empty text
// converts to zero bytes and comes back empty, which the listing call with no target folder relies
// on.
std::string Ansi(const std::string& utf8) {
    const std::wstring wide = Widen(utf8);
    const int length = ::WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()),
                                             nullptr, 0, nullptr, nullptr);
    std::string ansi(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), ansi.data(),
                          length, nullptr, nullptr);
    return ansi;
}

std::string Utf8(const std::string& ansi) {
    std::wstring wide(ansi.size(), L'\0');
    // The buffer starts with one wide character per byte, which is always enough, and shrinks to
    // the count the conversion reports.
    wide.resize(static_cast<std::size_t>(::MultiByteToWideChar(
        CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), wide.data(),
        static_cast<int>(wide.size()))));
    return Narrow(wide);
}

// Listing fills this by position, so the order of the fields must match its braces.
struct Listed {
    std::string path;  // as UTF-8, from the ANSI text
    int32_t size;
    int year, month, day, hour, minute;
    std::string method;
    uint32_t crc;
    bool encrypted;
};

// What the callbacks were told; one call at a time.
struct Heard {
    std::vector<Listed> listed;
    std::vector<std::string> printed;  // UTF-8
    std::vector<std::string> serviced;
    std::string password;              // ANSI, given to every request
    int passwordRequests = 0;
};
// The callbacks get no context argument, so they reach the running test through this pointer.
// SetUp aims it at the fixture's heard_ and TearDown clears it.
Heard* heard = nullptr;

int32_t __stdcall Print(const char* text, int32_t length) {
    // The text is taken by the length given, not up to a terminator.
    heard->printed.push_back(Utf8(std::string(text, static_cast<std::size_t>(length))));
    return 0;
}

int32_t __stdcall Replace(char*) { return 100; }

int32_t __stdcall Password(char* buffer, int32_t size, const char*, const char*) {
    ++heard->passwordRequests;
    // The password must fit together with its terminator: "PASS" needs a size of at least 5. An
    // empty or too long one is refused with 1, and the buffer stays untouched.
    if (heard->password.empty() || static_cast<int32_t>(heard->password.size()) >= size) return 1;
    std::memcpy(buffer, heard->password.c_str(), heard->password.size() + 1);
    return 0;
}

// The date arrives as month, day, year and is reordered for Listed. The path and method are copied
// into strings, so nothing recorded points into the library's memory.
void __stdcall Listing(int32_t, int32_t size, int16_t, int16_t month, int16_t day, int16_t year,
                       int16_t hour, int16_t minute, uint8_t, const char* path,
                       const char* method, uint32_t crc, uint8_t encryption) {
    heard->listed.push_back({Utf8(path), size, year, month, day, hour, minute, method, crc,
                             (encryption & 64) != 0});
}

int32_t __stdcall Service(const char* path, int32_t) {
    heard->serviced.push_back(Utf8(path));
    return 0;
}

class UnzipDllAbiTest : public ::testing::Test {
protected:
    void SetUp() override {
        heard = &heard_;
        module_ = ::LoadLibraryW(Widen(LibrarySystemFolder() + "\\vbuzip10.dll").c_str());
        // A failed assertion here skips the test body, but TearDown still runs, which is why it
        // checks module_ before freeing it.
        ASSERT_NE(module_, nullptr) << ::GetLastError();
        // The cast is unchecked: the argument list and __stdcall in the alias must match the
        // library, because the callee removes the arguments from the stack.
        unzip_ = reinterpret_cast<SingleEntryUnzip>(
            ::GetProcAddress(module_, "Wiz_SingleEntryUnzip"));
        version_ = reinterpret_cast<Version>(::GetProcAddress(module_, "UzpVersion2"));
        ASSERT_NE(unzip_, nullptr);
        ASSERT_NE(version_, nullptr);
    }
    void TearDown() override {
        if (module_) ::FreeLibrary(module_);
        heard = nullptr;
    }

    // Runs one listing or extraction with names given as UTF-8. The converted strings are locals
    // that live until the library returns, so the raw pointers in the records stay valid for the
    // whole call.
    int32_t Call(const std::string& zip, const std::string& folder, bool list,
                 const std::vector<std::string>& include = {}) {
        const std::string zipAnsi = Ansi(zip);
        const std::string folderAnsi = Ansi(folder);
        std::vector<std::string> includeAnsi;
        for (const auto& name : include) includeAnsi.push_back(Ansi(name));
        AbiNameList includeList{};
        AbiNameList excludeList{};
        // Pointers are taken only after includeAnsi is complete, since a growing vector moves its
        // strings and would leave earlier pointers dangling.
        for (std::size_t i = 0; i < includeAnsi.size(); ++i)
            includeList.names[i] = includeAnsi[i].c_str();
        includeList.names[includeAnsi.size()] = "";
        excludeList.names[0] = "";
        // Zeroing turns off every option not set below. With useFolderNames at 0, entries land
        // directly in the target folder.
        AbiOptions options{};
        options.listMode = list ? 1 : 0;
        options.overwriteExisting = 1;
        options.zipFile = zipAnsi.c_str();
        options.targetFolder = folderAnsi.c_str();
        AbiCallbacks callbacks{};
        callbacks.print = Print;
        callbacks.replace = Replace;
        callbacks.password = Password;
        callbacks.listing = Listing;
        callbacks.service = Service;
        const int32_t result = unzip_(static_cast<int32_t>(includeAnsi.size()), &includeList, 0,
                                      &excludeList, &options, &callbacks);
        // Kept for the listing test, which expects the number of listed entries here; each call
        // overwrites it.
        totals_ = callbacks.totals[3];
        return result;
    }

    // Looks for the text inside each single printed piece, so a message split over two Print calls
    // would not be found.
    bool Printed(const std::string& text) const {
        for (const auto& line : heard_.printed)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    TempFolder temp_;
    Heard heard_;
    HMODULE module_ = nullptr;
    SingleEntryUnzip unzip_ = nullptr;
    Version version_ = nullptr;
    int32_t totals_ = 0;
};

TEST_F(UnzipDllAbiTest, OnlyThePlainNamesAreExported) {
    EXPECT_NE(::GetProcAddress(module_, "UzpEntrySizes"), nullptr);
    // A __stdcall name is decorated with the bytes of its arguments: six 4-byte arguments give @24
    // and the single pointer of UzpVersion2 gives @4.
    for (const char* decorated : {"Wiz_SingleEntryUnzip@24", "_Wiz_SingleEntryUnzip@24",
                                  "UzpVersion2@4", "_UzpVersion2@4"})
        EXPECT_EQ(::GetProcAddress(module_, decorated), nullptr) << decorated;
}

TEST_F(UnzipDllAbiTest, TheVersionRecordIsFilled) {
    AbiVersion version{};
    version.length = sizeof version;
    // Filling one byte less than each field keeps the final zero from the initializer, so the
    // texts stay terminated. The string comparison of the date below would also fail if spaces
    // were left behind the text.
    std::memset(version.betaLevel, ' ', sizeof version.betaLevel - 1);
    std::memset(version.date, ' ', sizeof version.date - 1);
    std::memset(version.zlibVersion, ' ', sizeof version.zlibVersion - 1);
    version_(&version);
    EXPECT_STREQ(version.date, "22 December 2026");
    EXPECT_EQ(std::string(version.zlibVersion).substr(0, 2), "1.");
    EXPECT_EQ(version.groups[3][0], 1);  // the library's own 1.0.0
    EXPECT_EQ(version.groups[3][1], 0);
}

// The names come in the code page, as the Linux library gives them in UTF-8;
// the one the code page cannot hold comes with "?" and is refused on
// extraction rather than written under a name the caller never saw.
TEST_F(UnzipDllAbiTest, ListsAndExtractsThroughTheRecordsOfTheInterface) {
    const std::string zip = MakeMixedArchive(temp_);
    // Listing succeeds although one entry's data is damaged; the same archive returns 1 when
    // extracted.
    ASSERT_EQ(Call(zip, "", true), 0);
    ASSERT_EQ(heard_.listed.size(), 5u);
    EXPECT_EQ(totals_, 5);
    EXPECT_EQ(heard_.listed[0].path, "s.txt");
    EXPECT_TRUE(heard_.listed[0].encrypted);
    // The size is that of the unpacked text: 11 characters in "secret text", and 6 * 50 = 300 for
    // the next entry.
    EXPECT_EQ(heard_.listed[0].size, 11);
    const Listed& cp866 = heard_.listed[1];
    EXPECT_EQ(cp866.path, "Шаблоны/Отчёт №1.txt");
    EXPECT_FALSE(cp866.encrypted);
    EXPECT_EQ(cp866.size, 300);
    EXPECT_EQ(cp866.method, "Deflated");
    EXPECT_EQ(cp866.crc, 0x173BA5D9u);  // zlib.crc32(b'cp866 ' * 50)
    EXPECT_EQ(heard_.listed[0].crc, 0x22211AECu);
    EXPECT_EQ(std::vector<int>({cp866.year, cp866.month, cp866.day, cp866.hour, cp866.minute}),
              std::vector<int>({2010, 1, 2, 3, 4}));
    EXPECT_EQ(heard_.listed[2].path, "Базы/данные.db");
    EXPECT_EQ(std::vector<int>({heard_.listed[2].year, heard_.listed[2].month,
                                heard_.listed[2].day, heard_.listed[2].hour,
                                heard_.listed[2].minute}),
              std::vector<int>({2007, 3, 5, 14, 7}));
    EXPECT_EQ(heard_.listed[3].path, "damaged.txt");
    // One "?" stands for each of the five Greek letters. The test needs an ANSI code page that
    // holds the Cyrillic names and "№" but not Greek, such as 1251.
    EXPECT_EQ(heard_.listed[4].path, "?????.txt");

    const std::string target = temp_ / "out";
    // Assigning a fresh value empties the record but keeps its address, so the callbacks' pointer
    // stays good. The password has to be set after this.
    heard_ = Heard{};
    heard_.password = "PASS";
    EXPECT_EQ(Call(zip, target, false), 1);  // some entries failed
    EXPECT_EQ(heard_.passwordRequests, 1);
    // The service callback hears of every entry, including the two that fail.
    EXPECT_THAT(heard_.serviced, ElementsAre("s.txt", "Шаблоны/Отчёт №1.txt", "Базы/данные.db",
                                             "damaged.txt", "?????.txt"));
    // The folders of the two Cyrillic names are gone, and neither failed entry leaves a file
    // behind.
    EXPECT_THAT(FolderContents(target), ElementsAre("s.txt", "Отчёт №1.txt", "данные.db"));
    EXPECT_EQ(ReadFile(target + "/s.txt"), "secret text");
    std::string cp866Text;
    for (int i = 0; i < 50; ++i) cp866Text += "cp866 ";
    EXPECT_EQ(ReadFile(target + "/Отчёт №1.txt"), cp866Text);
    EXPECT_TRUE(Printed("damaged entry damaged.txt")) << ::testing::PrintToString(heard_.printed);
    EXPECT_TRUE(Printed("Skipped ?????.txt: the name cannot be written in the code page"))
        << ::testing::PrintToString(heard_.printed);

    // An include list in the code page names the entry; the unrepresentable
    // one, named as it was listed, still fails as itself.
    const std::string selected = temp_ / "selected";
    heard_ = Heard{};
    // The entry is found although it is named with a backslash and was listed with "/". The result
    // is 0 because the failing entries are not selected.
    EXPECT_EQ(Call(zip, selected, false, {"Шаблоны\\Отчёт №1.txt"}), 0);
    EXPECT_THAT(FolderContents(selected), ElementsAre("Отчёт №1.txt"));
    heard_ = Heard{};
    EXPECT_EQ(Call(zip, selected, false, {"?????.txt"}), 1);
    // The file is the one from the call before; this call adds nothing.
    EXPECT_THAT(FolderContents(selected), ElementsAre("Отчёт №1.txt"));
    EXPECT_TRUE(Printed("the name cannot be written in the code page"));
}

// Without the password the encrypted entry fails and the rest is extracted.
TEST_F(UnzipDllAbiTest, ARefusedPasswordFailsOnlyTheEncryptedEntry) {
    const std::string zip = MakeMixedArchive(temp_);
    const std::string target = temp_ / "out";
    // No password is set in heard_, so Password refuses each request. The second name has no
    // encryption and must still come out.
    EXPECT_EQ(Call(zip, target, false, {"s.txt", "Базы/данные.db"}), 1);
    // Only a lower bound, so the library may ask again after a refusal.
    EXPECT_GE(heard_.passwordRequests, 1);
    EXPECT_THAT(FolderContents(target), ElementsAre("данные.db"));
    EXPECT_TRUE(Printed("no password given for s.txt"));
}

}  // namespace
}  // namespace kv::test
