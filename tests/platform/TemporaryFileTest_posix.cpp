#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/files/TemporaryFile.h"
#include "tests/common/TempFolder.h"

namespace kv {
namespace {

using test::FolderContents;
using test::ReadFile;
using test::TempFolder;
using test::WriteFile;
using Names = std::vector<std::string>;
using Naming = TemporaryFile::Naming;

const std::regex kOurForm("^\\.kvtmp-[0-9a-f]{16}$");


void WriteAll(int fd, const std::string& content) {
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
}

// True when another open of the file cannot take the lock its writer holds.
bool HeldByAWriter(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

TEST(TemporaryFileSweep, RemovesOnlyOurUnlockedFiles) {
    TempFolder root;
    const Names ours = {".kvtmp-00000000000000aa", ".kvtmp-0123456789abcdef",
                        ".kvtmp-fedcba9876543210"};
    for (const std::string& name : ours) WriteFile(root / name, "left by a killed run");
    const Names users = {".kvtmp-notes",   ".kvtmp-00000000000000AA", "kv.exe",
                         ".kv-update-kv",  ".kv-notes.0123456789ab",  ".kvunzip-1-2"};
    for (const std::string& name : users) WriteFile(root / name, "the user's");
    // A live writer's file, a folder and a link of our form stay.
    WriteFile(root / ".kvtmp-00000000000000bb", "being written");
    int writer = ::open((root / ".kvtmp-00000000000000bb").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(writer, LOCK_EX), 0);
    std::filesystem::create_directory(root / ".kvtmp-00000000000000cc");
    std::filesystem::create_symlink(root / "kv.exe", root / ".kvtmp-00000000000000dd");

    EXPECT_EQ(SweepTemporaryFiles(root.Path()), 3);
    ::close(writer);

    EXPECT_EQ(FolderContents(root.Path()),
              (Names{".kv-notes.0123456789ab", ".kv-update-kv", ".kvtmp-00000000000000AA",
                     ".kvtmp-00000000000000bb", ".kvtmp-00000000000000cc",
                     ".kvtmp-00000000000000dd", ".kvtmp-notes", ".kvunzip-1-2", "kv.exe"}));
    for (const std::string& name : users) EXPECT_EQ(ReadFile(root / name), "the user's");
    EXPECT_EQ(SweepTemporaryFiles(root / "missing"), 0);
}

class TemporaryFileTest : public ::testing::TestWithParam<Naming> {
protected:
    // The names visible in the folder besides the target's.
    Names OthersThan(const std::string& target) {
        Names others;
        for (const std::string& name : FolderContents(root.Path())) {
            if (name != target) others.push_back(name);
        }
        return others;
    }
    TempFolder root;
};

TEST_P(TemporaryFileTest, TargetTakesTheNewContentOnlyWhenPlaced) {
    struct Case {
        const char* name;
        bool existing;
        bool overExisting;  // placed by PlaceOverExisting
    };
    const Case cases[] = {
        {"new target", false, false},
        {"over an existing target", true, false},
        {"over an existing target, said to be there", true, true},
        // The file seen there was removed meanwhile: the rename still names it.
        {"new target, said to be there", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool existing = c.existing;
        const std::string target = root / "kvgrid.ocx";
        if (existing) WriteFile(target, "old");
        TemporaryFile file(target, GetParam());
        ASSERT_EQ(file.Open(0644), 0);
        WriteAll(file.Descriptor(), "new content");

        // While written: the target as it was; a name of ours only where the
        // file must have one, and then locked and spared by a sweep.
        EXPECT_EQ(std::filesystem::exists(target), existing);
        if (existing) {
            EXPECT_EQ(ReadFile(target), "old");
        }
        if (GetParam() == Naming::kNamed) {
            const Names others = OthersThan("kvgrid.ocx");
            ASSERT_EQ(others.size(), 1u);
            EXPECT_TRUE(std::regex_match(others[0], kOurForm)) << others[0];
            EXPECT_EQ(root / others[0], file.VisiblePath());
            EXPECT_TRUE(HeldByAWriter(file.VisiblePath()));
            EXPECT_EQ(SweepTemporaryFiles(root.Path()), 0);
        } else {
            EXPECT_EQ(OthersThan("kvgrid.ocx"), Names{});
            EXPECT_EQ(file.VisiblePath(), "");
        }

        ASSERT_EQ(file.Close(true), 0);
        ASSERT_EQ(c.overExisting ? file.PlaceOverExisting() : file.Place(), 0);
        EXPECT_EQ(ReadFile(target), "new content");
        EXPECT_EQ(FolderContents(root.Path()), Names{"kvgrid.ocx"});
        std::filesystem::remove(target);
    }
}

TEST_P(TemporaryFileTest, AbandonedOrRefusedFileLeavesTheTargetAsItWas) {
    const std::string target = root / "base.db";
    WriteFile(target, "old");
    {
        TemporaryFile abandoned(target, GetParam());
        ASSERT_EQ(abandoned.Open(0644), 0);
        WriteAll(abandoned.Descriptor(), "half");
    }
    EXPECT_EQ(FolderContents(root.Path()), Names{"base.db"});

    TemporaryFile refused(target, GetParam());
    ASSERT_EQ(refused.Open(0644), 0);
    WriteAll(refused.Descriptor(), "new");
    ASSERT_EQ(refused.Close(true), 0);
    EXPECT_EQ(refused.Place(false), EEXIST);
    EXPECT_EQ(ReadFile(target), "old");
    EXPECT_EQ(FolderContents(root.Path()), Names{"base.db"});

    // Into a folder that is not there, or under a name too long for it.
    TemporaryFile noFolder(root / "missing/base.db", GetParam());
    EXPECT_EQ(noFolder.Open(0644), ENOENT);
    TemporaryFile tooLong(root / std::string(256, 'x'), GetParam());
    EXPECT_EQ(tooLong.Open(0644), ENAMETOOLONG);
    EXPECT_EQ(FolderContents(root.Path()), Names{"base.db"});
}

// A writer killed in the middle of its file: an unnamed file vanishes with
// it; a named one stays until a sweep, which no longer finds it locked.
TEST_P(TemporaryFileTest, KilledWriterLeavesNothingAfterASweep) {
    const std::string target = root / "big.dll";
    WriteFile(target, "old");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    if (child == 0) {
        TemporaryFile file(target, GetParam());
        if (file.Open(0644) != 0) ::_exit(1);
        WriteAll(file.Descriptor(), std::string(1 << 20, 'n'));
        ::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char signal = 0;
    ASSERT_EQ(::read(ready[0], &signal, 1), 1);
    ::close(ready[0]);
    // While it lives, its file is spared.
    EXPECT_EQ(SweepTemporaryFiles(root.Path()), 0);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    const size_t leftovers = OthersThan("big.dll").size();
    EXPECT_EQ(leftovers, GetParam() == Naming::kNamed ? 1u : 0u);
    EXPECT_EQ(SweepTemporaryFiles(root.Path()), static_cast<int>(leftovers));
    EXPECT_EQ(FolderContents(root.Path()), Names{"big.dll"});
    EXPECT_EQ(ReadFile(target), "old");
}

INSTANTIATE_TEST_SUITE_P(Namings, TemporaryFileTest,
                         ::testing::Values(Naming::kUnnamedWherePossible, Naming::kNamed),
                         [](const auto& info) {
                             return info.param == Naming::kNamed ? "Named" : "Unnamed";
                         });

}  // namespace
}  // namespace kv
