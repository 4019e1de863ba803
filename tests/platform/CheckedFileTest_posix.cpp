// What can happen to a checked file's name here while it is held: another
// file renamed over it, or the name removed.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "platform/files/CheckedFile.h"
#include "tests/common/TempFolder.h"

namespace kv {
namespace {

using test::ReadFile;
using test::TempFolder;
using test::WriteFile;

TEST(CheckedFilePosix, OnlyTheHeldFileIsDeletedFromTheName) {
    TempFolder root;
    const std::string path = root / "kv512.zip";
    struct Case {
        const char* name;
        bool swapped;  // else the name is removed
    };
    for (const Case row : {Case{"another file renamed over the name", true},
                           Case{"the name removed", false}}) {
        SCOPED_TRACE(row.name);
        WriteFile(path, "signed bytes");
        int error = 0;
        const int fd = OpenCheckedFile(path, error);
        ASSERT_GE(fd, 0) << error;
        if (row.swapped) {
            WriteFile(root / "other.part", "put there later");
            ASSERT_EQ(std::rename((root / "other.part").c_str(), path.c_str()), 0);
        } else {
            ASSERT_EQ(std::remove(path.c_str()), 0);
        }

        EXPECT_FALSE(DeleteCheckedFile(fd, path));

        if (row.swapped) EXPECT_EQ(ReadFile(path), "put there later");
        std::filesystem::remove(path);
    }
}

}  // namespace
}  // namespace kv
