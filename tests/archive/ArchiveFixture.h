// Fixtures for the archive tests: the real unzip library in a temporary
// system folder, archives built with Python's zipfile at test time, and an
// events recorder for cUnzip.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/cUnzip.h"
#include "tests/common/TempFolder.h"

namespace kv::test {

// A system folder that holds a copy of the built vbuzip10.dll, made once per
// test program.
const std::string& LibrarySystemFolder();

// Runs a Python script with /usr/bin/python3; the script sees `zipfile`,
// `zlib`, `os` and the helpers `add(z, name, data, date=..., method=...)` and
// `cp866_name(info_name)` (an entry whose name is stored as CP866 without
// the UTF-8 flag) and `raw_name(bytes)` (one whose name is stored as these
// bytes without the flag). Fails the test when the script fails.
void RunPython(const std::string& script);

// Writes the archive `zip` with a script that runs `body` (indented lines) on
// the open ZipFile `z`, after `prelude` (definitions the body uses).
void MakeZip(const std::string& zip, const std::string& body, const std::string& prelude = {});

// The archive "mixed.zip" in the folder, made as publishers make them: 7-Zip's
// entry "s.txt" ("secret text", password PASS, ZipCrypto), then Python's
// "Шаблоны/Отчёт №1.txt" (CP866, unflagged; "cp866 " 50 times, dated
// 2010-01-02 03:04), "Базы/данные.db" (UTF-8, flagged; "utf-8 " 50 times,
// 2007-03-05 14:07), "damaged.txt" (its data damaged) and "Ωμέγα.txt"
// ("greek"), whose name code page 1251 cannot hold.
std::string MakeMixedArchive(const TempFolder& folder);

// Runs a shell command for a fixture; fails the test when it fails.
void RunFixtureCommand(const std::string& command);

// The names of everything below a folder, "/"-separated and sorted, for
// checking what an extraction wrote.
std::vector<std::string> TreeBelow(const std::string& folder);

// An entry name as the library's caller is told it: the name itself here; on
// Windows its reading in the ANSI code page, with "?" for what that lacks
// (ArchiveFixture_posix.cpp, ArchiveFixture_win32.cpp).
std::string AsTheCallerSees(const std::string& name);

// How many entries the stress case of the threads extracts. Under Wine every
// file operation costs about ten times what it costs on Linux, so the
// Windows build takes fewer: the writers still meet at every step.
extern const int kStressEntryCount;

struct ProgressReport {
    int32_t lCount;
    std::string sMsg;
};

// Records every event and answers as set up.
class RecordingEvents : public cUnzipEvents {
public:
    void Cancel(const std::string& sMsg, bool& bCancel) override;
    void OverWritePrompt(const std::string& sFIle, int32_t& eResponse) override;
    void PasswordRequest(std::string& sPassword, bool& bCancel) override;
    void Progress(int32_t lCount, const std::string& sMsg) override;

    std::vector<std::string> cancelPaths;
    std::vector<std::string> overwritePaths;
    int passwordRequests = 0;
    std::vector<ProgressReport> progress;

    std::string cancelAt;                   // path at which to cancel
    int32_t overwriteAnswer = -1;           // -1: leave the answer as it came
    std::vector<std::string> passwords;     // given in order; then empty
    bool throwInHandlers = false;           // each handler throws after answering
};

// Sets the library's system folder for every test and resets the shared values.
class ArchiveTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // An extractor set up as every user of it sets it up.
    cUnzip Prepared(const std::string& zip, const std::string& folder, bool withEvents = true);

    TempFolder temp;
    RecordingEvents events;
};

}  // namespace kv::test
