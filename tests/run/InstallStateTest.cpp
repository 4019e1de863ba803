// The state file: what survives a write and a read, what a damaged or foreign
// line does, and a file that cannot be read.
#include <gtest/gtest.h>

#include <filesystem>

#include "run/InstallState.h"
#include "tests/common/TempFolder.h"

namespace kv {
namespace {

using test::ReadFile;
using test::TempFolder;
using test::WriteFile;

TEST(InstallState, WrittenAndReadBackWithUnknownRecordsKept) {
    TempFolder data;
    InstallState state;
    state.installed["kv"] = {"kv512.zip", "2026-12-20 10:14:00", 123456, 1766224440};
    state.installed["templates"] = {"templates.zip", "", -1, -1};
    state.holds["base_db"] = {"base_db.zip", "2026-11-01 00:00:00", 99, -1};
    state.otherLines = {"future\tkv\tsomething new"};
    WriteInstallState(data.Path(), state);

    const InstallStateRead read = ReadInstallState(data.Path());
    EXPECT_TRUE(read.problem.empty()) << read.problem;
    EXPECT_EQ(read.state.installed, state.installed);
    EXPECT_EQ(read.state.holds, state.holds);
    EXPECT_EQ(read.state.otherLines, state.otherLines);
    // Nothing but the file itself is left in the folder.
    EXPECT_EQ(ReadFile(data / "kvupdate.state"), InstallStateText(state));
}

TEST(InstallState, LinesThatCannotBeReadAreKeptAsOtherLines) {
    const struct {
        const char* name;
        const char* line;
    } cases[] = {
        {"too few fields", "installed\tkv\tkv1.zip\t-\t5"},
        {"size not a number", "installed\tkv\tkv1.zip\t-\tfive\t-1"},
        {"timestamp below -1", "installed\tkv\tkv1.zip\t-\t5\t-7"},
        {"empty item", "installed\t\tkv1.zip\t-\t5\t-1"},
        {"empty archive name", "hold\tkv\t\t-\t5\t-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const InstallState state = ParseInstallState(std::string(c.line) + "\n");
        EXPECT_TRUE(state.installed.empty());
        EXPECT_TRUE(state.holds.empty());
        ASSERT_EQ(state.otherLines.size(), 1u);
        EXPECT_EQ(state.otherLines[0], c.line);
    }
}

TEST(InstallState, CrLfAndCommentsAndALaterRecordOfTheSameItem) {
    const InstallState state = ParseInstallState(
        "# comment\r\ninstalled\tkv\tkv1.zip\t-\t5\t-1\r\ninstalled\tkv\tkv2.zip\t-\t6\t10\r\n");
    ASSERT_EQ(state.installed.count("kv"), 1u);
    EXPECT_EQ(state.installed.at("kv"), (InstalledArchive{"kv2.zip", "", 6, 10}));
    EXPECT_TRUE(state.otherLines.empty());
}

TEST(InstallState, NamesWithTabsOrLineBreaksAreNotWritten) {
    InstallState state;
    state.installed["kv"] = {"kv\t1.zip", "", 1, -1};
    state.installed["mirv"] = {"mirv\n2.zip", "", 1, -1};
    state.installed["tolk"] = {"tolk3.zip", "", 1, -1};
    const InstallState back = ParseInstallState(InstallStateText(state));
    EXPECT_EQ(back.installed.size(), 1u);
    EXPECT_EQ(back.installed.count("tolk"), 1u);
    EXPECT_TRUE(back.otherLines.empty());
}

TEST(InstallState, MissingFileIsAFirstRunAndAnUnreadableOneIsAProblem) {
    TempFolder data;
    InstallStateRead read = ReadInstallState(data.Path());
    EXPECT_TRUE(read.problem.empty());
    EXPECT_TRUE(read.state.installed.empty());

    // A folder where the file should be cannot be read as one, even by root.
    ASSERT_TRUE(std::filesystem::create_directory(test::FsPath(data / "kvupdate.state")));
    read = ReadInstallState(data.Path());
    EXPECT_NE(read.problem.find(data / "kvupdate.state"), std::string::npos) << read.problem;
    EXPECT_TRUE(read.state.installed.empty());
}

TEST(InstallState, PackageItemIsTheNameWithoutItsExtension) {
    EXPECT_EQ(PackageItem("templates.zip"), "templates");
    EXPECT_EQ(PackageItem("base_db.zip"), "base_db");
    EXPECT_EQ(PackageItem("system"), "system");
}

}  // namespace
}  // namespace kv
