// The unzip library's tests of what only Linux has: symbolic links, the
// descriptor and file size limits, the threads of /proc, the zone of TZ and
// big entries inflated through the pages the system reports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>

#include "archive/cUnzip.h"
#include "platform/files/Files.h"
#include "tests/archive/UnzipLibraryFixture.h"

namespace kv::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Names = std::vector<std::string>;

TEST_F(UnzipLibraryTest, FoldersAreNotFollowedThroughSymbolicLinks) {
    const std::string zip = temp / "through.zip";
    MakeZip(zip, R"PY(
    add(z, 'linked/x.txt', 'x')
    add(z, 'linked/', '')
    add(z, 'real/y.txt', 'y')
)PY");
    const std::string target = temp / "out";
    CreateFolder(target);
    CreateFolder(temp / "elsewhere");
    std::filesystem::create_directory_symlink(temp / "elsewhere", target + "/linked");
    cUnzip zfile = Prepared(zip, target);
    zfile.UseFolderNames(true);
    EXPECT_TRUE(zfile.Unzip());
    EXPECT_THAT(TreeBelow(temp / "elsewhere"), IsEmpty());
    EXPECT_EQ(ReadFile(target + "/real/y.txt"), "y");
}

// A name the file system cannot hold fails as itself, before anything is
// written for it, and the other entries are still extracted.
TEST_F(UnzipLibraryTest, NamesTooLongForTheFileSystemFailAsSuch) {
    const std::string zip = temp / "too-long.zip";
    MakeZip(zip, R"PY(
    add(z, 'a/' + 'я' * 130, 'long name')
    add(z, 'д' * 130 + '/f.txt', 'long folder')
    add(z, 'ok.txt', 'ok')
)PY");
    struct Case {
        const char* name;
        bool useFolderNames;
        std::vector<std::string> tree;
        int tooLong;
    };
    const Case cases[] = {
        {"flat", false, {"f.txt", "ok.txt"}, 1},
        {"with folders", true, {"ok.txt"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = temp / ("out-" + std::to_string(&c - cases));
        events = RecordingEvents();
        cUnzip zfile = Prepared(zip, target);
        zfile.UseFolderNames(c.useFolderNames);
        EXPECT_TRUE(zfile.Unzip());
        EXPECT_EQ(TreeBelow(target), c.tree);
        int tooLong = 0;
        for (const auto& report : events.progress) {
            if (report.sMsg.find("the name is too long for the file system") != std::string::npos)
                ++tooLong;
            EXPECT_EQ(report.sMsg.find("cannot replace"), std::string::npos) << report.sMsg;
        }
        EXPECT_EQ(tooLong, c.tooLong);
    }
}

std::size_t ThreadsNow() {
    std::size_t count = 0;
    for (const auto& item : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)item;
        ++count;
    }
    return count;
}

// The threads once those that ended are gone: a joined thread may still be
// listed for a moment after its join returns, until the kernel reaps it.
std::size_t ThreadsOnceEndedAreGone(std::size_t expected) {
    std::size_t count = ThreadsNow();
    for (int i = 0; i < 500 && count > expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        count = ThreadsNow();
    }
    return count;
}

// Notes the most threads the process had at any report.
class ThreadCountingEvents : public RecordingEvents {
public:
    void Progress(int32_t lCount, const std::string& sMsg) override {
        most = std::max(most, ThreadsNow());
        RecordingEvents::Progress(lCount, sMsg);
    }
    std::size_t most = 0;
};

// A few files are extracted on the calling thread; many into an empty folder
// by writers alone; the threads that flush, rename and let go of replaced
// files start only when files are replaced.
TEST_F(UnzipLibraryTest, ThreadsAreStartedOnlyForTheWorkThatNeedsThem) {
    struct Case {
        const char* name;
        int files;
        bool overExisting;
        std::size_t fewestAdded, mostAdded;
    };
    const Case cases[] = {
        {"a few files", 3, false, 0, 0},
        {"many files into an empty folder", 200, false, 1, 4},
        {"many files over existing ones", 200, true, 5, 4 + 1 + 2 + 32},
    };
    // A sanitizer's runtime starts a thread of its own with the first one.
    std::thread([] {}).join();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tag = std::to_string(&c - cases);
        const std::string zip = temp / ("threads-" + tag + ".zip");
        MakeZip(zip, "    for i in range(" + std::to_string(c.files) + "):\n"
                     "        add(z, 'd/f%03d.txt' % i, 'file %d' % i)\n");
        const std::string target = temp / ("out-" + tag);
        CreateFolder(target);
        if (c.overExisting) {
            for (int i = 0; i < c.files; ++i) {
                char name[32];
                std::snprintf(name, sizeof name, "/f%03d.txt", i);
                WriteFile(target + name, "old");
            }
        }
        ThreadCountingEvents counting;
        cUnzip zfile(&counting);
        zfile.ZipFile(zip);
        zfile.OverwriteExisting(true);
        zfile.UseFolderNames(false);
        zfile.UnzipFolder(target);
        const std::size_t before = ThreadsNow();
        EXPECT_FALSE(zfile.Unzip());
        EXPECT_EQ(ReadFile(target + "/f000.txt"), "file 0");
        ASSERT_GE(counting.most, before);
        EXPECT_GE(counting.most - before, c.fewestAdded);
        EXPECT_LE(counting.most - before, c.mostAdded);
        EXPECT_EQ(ThreadsOnceEndedAreGone(before), before);
    }
}

// The files that replace others wait for their flush many at a time, each
// with a descriptor open; a process allowed few descriptors must still get
// every file in place.
TEST_F(UnzipLibraryTest, ReplacingManyFilesKeepsWithinAFewDescriptors) {
    const std::string zip = temp / "many.zip";
    MakeZip(zip,
            "    for i in range(1500):\n"
            "        add(z, 'd%d/file%04d.txt' % (i % 7, i), 'new content %d' % i)\n");
    const std::string target = temp / "out";
    for (int i = 0; i < 1500; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/file%04d.txt", i);
        WriteFile(target + name, "old");
    }
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    struct rlimit few = before;
    few.rlim_cur = 128;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
    cUnzip zfile = Prepared(zip, target);
    const bool failed = zfile.Unzip();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
    EXPECT_FALSE(failed);
    EXPECT_EQ(ProgressStartingWith("Extracted"), 1500);
    EXPECT_EQ(ReadFile(target + "/file0000.txt"), "new content 0");
    EXPECT_EQ(ReadFile(target + "/file1499.txt"), "new content 1499");
    EXPECT_EQ(TreeBelow(target).size(), 1500u);
}

// A big entry is inflated whole by libdeflate, through pages filled as it
// reads and let go of as it leaves them: the process's peak grows by a few
// MiB, not by the entry's size.
TEST_F(UnzipLibraryTest, LargeEntryIsInflatedInFixedMemory) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer keeps a shadow of every byte written, which is resident";
#endif
    const std::string zip = temp / "zeros.zip";
    MakeZip(zip,
            "    info = zipfile.ZipInfo('zeros.bin')\n"
            "    info.compress_type = zipfile.ZIP_DEFLATED\n"
            "    with z.open(info, 'w') as out:\n"
            "        for _ in range(192):\n"
            "            out.write(bytes(1 << 20))\n");
    const std::string target = temp / "out";
    struct rusage before {};
    ASSERT_EQ(::getrusage(RUSAGE_SELF, &before), 0);
    cUnzip zfile = Prepared(zip, target);
    EXPECT_FALSE(zfile.Unzip());
    struct rusage after {};
    ASSERT_EQ(::getrusage(RUSAGE_SELF, &after), 0);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "KiB more at the peak";
    EXPECT_EQ(std::filesystem::file_size(target + "/zeros.bin"), std::uintmax_t{192} << 20);
    EXPECT_EQ(ReadFile(target + "/zeros.bin").find_first_not_of('\0'), std::string::npos);
}

// A write that fails in the middle of a big entry (here the file size
// limit) is reported, and the file it would replace is kept.
TEST_F(UnzipLibraryTest, LargeEntryWhoseWriteFailsKeepsTheOldFile) {
    const std::string zip = temp / "big.zip";
    RunPython(std::string(kMixedContent) + "with zipfile.ZipFile('" + zip + "', 'w') as z:\n"
              "    add(z, 'big.bin', mixed(24 << 20, 5))\n");
    const std::string target = temp / "out";
    WriteFile(target + "/big.bin", "old content");
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    struct rlimit limited = before;
    limited.rlim_cur = 4 << 20;
    auto* const signalBefore = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    cUnzip zfile = Prepared(zip, target);
    const bool failed = zfile.Unzip();
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
    std::signal(SIGXFSZ, signalBefore);
    EXPECT_TRUE(failed);
    EXPECT_EQ(ProgressStartingWith("cannot write " + target + "/big.bin: File too large"), 1);
    EXPECT_EQ(ReadFile(target + "/big.bin"), "old content");
    EXPECT_EQ(TreeBelow(target).size(), 1u);
}

// Sets TZ for one scope (unset for a null value) and puts it back after.
class ZoneForTest {
public:
    explicit ZoneForTest(const char* zone) {
        if (const char* now = std::getenv("TZ")) before_ = now;
        Set(zone);
    }
    ~ZoneForTest() { Set(before_ ? before_->c_str() : nullptr); }

private:
    static void Set(const char* zone) {
        if (zone)
            ::setenv("TZ", zone, 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    std::optional<std::string> before_;
};

// Every extracted file gets the time that the C library's mktime gives its
// DOS date in the local zone, also on the days the clocks change (as Python's
// time.mktime computes it here), and the library leaves the program's
// environment as it found it.
TEST_F(UnzipLibraryTest, DatesFollowTheLocalZoneAndTheEnvironmentIsLeftAlone) {
    const char* const zones[] = {nullptr, "Europe/Berlin", "America/Sao_Paulo", "Asia/Kolkata"};
    const std::string zip = temp / "dates.zip";
    const std::string expected = temp / "times.txt";
    for (const char* zone : zones) {
        SCOPED_TRACE(zone ? zone : "TZ unset");
        ZoneForTest inZone(zone);
        // Each hour of the days the clocks changed in 2024 (Berlin) and 2018
        // (São Paulo), and dates spread over the DOS range.
        MakeZip(zip, R"PY(
    import time, random
    rng = random.Random(7)
    dates = [(2024, 3, 31, h, m, 0) for h in range(24) for m in (0, 30)]
    dates += [(2024, 10, 27, h, m, 0) for h in range(24) for m in (0, 30)]
    dates += [(2018, 11, 4, h, 30, 0) for h in range(24)] + [(2019, 2, 16, h, 30, 0) for h in range(24)]
    dates += [(rng.randint(1980, 2107), rng.randint(1, 12), rng.randint(1, 28),
               rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 29) * 2) for _ in range(200)]
    dates += [(2024, 2, 29, 12, 0, 0), (2023, 12, 31, 23, 59, 58), (1980, 1, 1, 0, 0, 0)]
    with open(')PY" + expected + R"PY(', 'w') as out:
        for i, date in enumerate(dates):
            add(z, 'f%03d' % i, 'x', date=date)
            out.write('f%03d %d\n' % (i, int(time.mktime(date + (0, 0, -1)))))
)PY");
        const std::string target = temp / "out";
        std::filesystem::remove_all(target);
        cUnzip zfile = Prepared(zip, target);
        zfile.Directory();
        EXPECT_FALSE(zfile.Unzip());
        std::istringstream lines(ReadFile(expected));
        std::string name;
        long long time = 0;
        int checked = 0, wrong = 0;
        while (lines >> name >> time) {
            struct stat info {};
            ASSERT_EQ(::stat((target + "/" + name).c_str(), &info), 0) << name;
            if (info.st_mtime != time) {
                ++wrong;
                ADD_FAILURE() << name << ": " << info.st_mtime << " instead of " << time;
            }
            ++checked;
        }
        EXPECT_EQ(checked, zfile.FileCount());
        EXPECT_EQ(wrong, 0);
        if (zone)
            EXPECT_STREQ(std::getenv("TZ"), zone);
        else
            EXPECT_EQ(std::getenv("TZ"), nullptr);
    }
}

}  // namespace
}  // namespace kv::test
