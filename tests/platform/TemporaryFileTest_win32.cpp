// Temporary files on Windows: named from the start, locked by their own
// handle, renamed over the target in one step.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <random>
#include <regex>
#include <string>
#include <thread>

#include "platform/files/TemporaryFile.h"
#include "tests/common/HelperProcess.h"
#include "tests/common/TempFolder.h"

namespace kv {
namespace {

using test::FolderContents;
using test::ReadFile;
using test::TempFolder;
using test::WriteFile;
using Names = std::vector<std::string>;

const std::regex kOurForm("^\\.kvtmp-[0-9a-f]{16}$");

TEST(TemporaryFileWindows, TargetTakesTheNewContentOnlyWhenPlaced) {
    TempFolder root;
    WriteFile(root / "Договор.dot", "old");
    TemporaryFile file(root / "Договор.dot");
    ASSERT_EQ(file.Open(0644), 0);
    ASSERT_EQ(file.Write("new content", 11), 0);
    // Until it is placed the file has a short name of ours and the target is old.
    const Names during = FolderContents(root.Path());
    ASSERT_EQ(during.size(), 2u);
    EXPECT_TRUE(std::regex_match(during[0], kOurForm)) << during[0];
    EXPECT_EQ(file.VisiblePath(), root / during[0]);
    EXPECT_EQ(ReadFile(root / "Договор.dot"), "old");
    EXPECT_NE(file.Device(), 0u);
    ASSERT_EQ(file.Close(true), 0);
    ASSERT_EQ(file.Place(true), 0);
    EXPECT_EQ(ReadFile(root / "Договор.dot"), "new content");
    EXPECT_EQ(FolderContents(root.Path()), (Names{"Договор.dot"}));
}

TEST(TemporaryFileWindows, AbandonedOrRefusedFileLeavesTheTargetAsItWas) {
    TempFolder root;
    WriteFile(root / "base.db", "old");
    {
        TemporaryFile abandoned(root / "base.db");
        ASSERT_EQ(abandoned.Open(0644), 0);
        ASSERT_EQ(abandoned.Write("half", 4), 0);
    }
    EXPECT_EQ(FolderContents(root.Path()), (Names{"base.db"}));

    TemporaryFile refused(root / "base.db");
    ASSERT_EQ(refused.Open(0644), 0);
    ASSERT_EQ(refused.Close(false), 0);
    EXPECT_EQ(refused.Place(false), EEXIST);
    EXPECT_EQ(ReadFile(root / "base.db"), "old");
    EXPECT_EQ(FolderContents(root.Path()), (Names{"base.db"}));

    TemporaryFile intoMissing(root / "missing/base.db");
    EXPECT_EQ(intoMissing.Open(0644), ENOENT);
}

// Nobody else can remove a file while its writer runs; once the writer is
// killed its file is a leftover, and the sweep removes it.
TEST(TemporaryFileWindows, ALiveWritersFileStaysAndAKilledOnesIsSwept) {
    TempFolder root;
    WriteFile(root / "kv.exe", "the user's");
    WriteFile(root / ".kvtmp-00000000000000aa", "left by an earlier run");
    test::HelperProcess writer;
    ASSERT_TRUE(writer.Start({"write", root / "mirv.exe", root / "ready"}, root / "ready"));
    test::DiscardReady(root / "ready");
    ASSERT_EQ(FolderContents(root.Path()).size(), 3u);

    EXPECT_EQ(SweepTemporaryFiles(root.Path()), 1);
    const Names during = FolderContents(root.Path());
    ASSERT_EQ(during.size(), 2u);
    EXPECT_TRUE(std::regex_match(during[0], kOurForm)) << during[0];

    writer.Kill();
    EXPECT_EQ(SweepTemporaryFiles(root.Path()), 1);
    EXPECT_EQ(FolderContents(root.Path()), (Names{"kv.exe"}));
}

// A writer killed at any moment of replacing a file leaves the old file or
// the new one, whole, and nothing that the sweep does not remove.
TEST(TemporaryFileWindows, AKilledSwapLeavesTheOldOrTheNewFileWhole) {
    TempFolder root;
    const std::string a(256 * 1024, 'a');
    const std::string b(256 * 1024, 'b');
    std::mt19937 random(20240305);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        test::HelperProcess writer;
        ASSERT_TRUE(writer.Start({"swap", root / "kv.exe", root / "ready"}, root / "ready"));
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 200));
        writer.Kill();
        test::DiscardReady(root / "ready");
        const std::string content = ReadFile(root / "kv.exe");
        EXPECT_TRUE(content == a || content == b) << content.size() << " bytes";
        SweepTemporaryFiles(root.Path());
        EXPECT_EQ(FolderContents(root.Path()), (Names{"kv.exe"}));
    }
}

}  // namespace
}  // namespace kv
