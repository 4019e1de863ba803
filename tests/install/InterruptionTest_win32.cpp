// Windows' own forms of an interrupted or contested installation: a run
// ended by TerminateProcess at each step of the module's replacement, a
// temporary file that a killed run left, and a module that is running while
// it is replaced.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include <windows.h>

#include "install/ModuleInstaller.h"
#include "install/PackageInstaller.h"
#include "install/SystemLibraryInstaller.h"
#include "platform/files/Files.h"
#include "platform/text/WideText.h"
#include "run/SharedValues.h"
#include "tests/common/HelperProcess.h"
#include "tests/install/InstallFixture.h"

namespace kv::test {
namespace {

using namespace kv::mUpd;
using Clock = std::chrono::steady_clock;

std::string RandomBytes(size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator());
    return bytes;
}

bool Exists(const std::string& path) {
    return ::GetFileAttributesW(Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

class Interruption : public InstallTest {
protected:
    void ResetInstallation(const std::string& archive, const std::string& oldContent) {
        for (const std::string& folder :
             {Folders().ProgramFolder, Folders().RunBackupFolder, DownloadFolder()}) {
            RecreateFolder(folder);
        }
        std::filesystem::copy_file(FsPath(archive), FsPath(Download("kv512.zip")));
        WriteFile(Program("kv.exe"), oldContent);
    }

    // Starts the module installation in kv_install_helper; false when it did
    // not get going.
    bool StartInstaller(HelperProcess& installer) {
        const std::string ready = root / "installer.ready";
        DiscardReady(ready);
        const bool started = installer.Start({"module", root.Path(), Folders().RunBackupFolder, ready},
                                             ready, "kv_install_helper.exe");
        DiscardReady(ready);
        return started;
    }

    // What the killed run left: kv.exe whole, old or new, and what goes with
    // it; then the next run, with a run folder of its own, finishes the update
    // and leaves the program folder clean.
    void ExpectWholeAndFinished(const std::string& oldContent, const std::string& newContent,
                                int& oldSeen, int& newSeen) {
        ASSERT_TRUE(FileExists(Program("kv.exe")));
        const std::string installed = ReadFile(Program("kv.exe"));
        ASSERT_TRUE(installed == oldContent || installed == newContent)
            << "kv.exe has " << installed.size() << " bytes";
        (installed == newContent ? newSeen : oldSeen)++;
        if (!FileExists(Download("kv512.zip"))) {
            EXPECT_EQ(installed, newContent);
        }
        if (installed == newContent || FileExists(RunFolder("kv.exe"))) {
            EXPECT_EQ(ReadFile(RunFolder("kv.exe")), oldContent);
        }

        const std::string firstRunFolder = Folders().RunBackupFolder;
        Folders().RunBackupFolder = root / "data/backup/next";
        RecreateFolder(Folders().RunBackupFolder);
        cUnzip zfile;
        InstallModule("kv", zfile);
        Folders().RunBackupFolder = firstRunFolder;
        EXPECT_TRUE(frontEnd.messages.empty());
        frontEnd.messages.clear();
        EXPECT_EQ(FolderContents(Folders().ProgramFolder), (Names{"kv.exe"}));
        EXPECT_EQ(ReadFile(Program("kv.exe")), newContent);
    }
};

TEST_F(Interruption, TerminatedAtEachStepOfTheSwapTheExecutableIsOldOrNewAndWhole) {
    const std::string oldContent = RandomBytes(3 << 20, 1);
    const std::string newContent = RandomBytes(8 << 20, 2);
    const std::string archive = root / "kv512.zip";
    MakeZip(archive, {{"kv.exe", newContent}});

    // A run left to finish: how long the installation takes from the
    // helper's start signal on.
    ResetInstallation(archive, oldContent);
    HelperProcess installer;
    ASSERT_TRUE(StartInstaller(installer));
    const auto start = Clock::now();
    ASSERT_EQ(installer.WaitForExit(), 0);
    const auto duration = Clock::now() - start;
    ASSERT_EQ(ReadFile(Program("kv.exe")), newContent);

    int oldSeen = 0, newSeen = 0;
    // Killed as soon as each step is seen from outside: the staging folder
    // made, the extraction under way, the backup made, the new one in place.
    const std::string staging = Program(".kv-update-kv");
    const struct Step {
        const char* name;
        std::function<bool()> reached;
    } steps[] = {
        {"staging folder made", [&] { return Exists(staging); }},
        {"extraction under way", [&] { return !FolderContents(staging).empty(); }},
        {"old executable backed up", [&] { return Exists(RunFolder("kv.exe")); }},
        {"new executable in place",
         [&] { return std::filesystem::file_size(FsPath(Program("kv.exe"))) == newContent.size(); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ResetInstallation(archive, oldContent);
        ASSERT_TRUE(StartInstaller(installer));
        const auto deadline = Clock::now() + duration * 4 + std::chrono::seconds(5);
        bool reached = false;
        while (!reached && Clock::now() < deadline) {
            std::error_code ignored;
            try {
                reached = step.reached();
            } catch (const std::exception&) {
                // A name between two renames.
            }
        }
        installer.Kill();
        ExpectWholeAndFinished(oldContent, newContent, oldSeen, newSeen);
    }

    // And at moments spread over the whole installation and a little beyond.
    std::mt19937 generator(std::random_device{}());
    std::uniform_real_distribution<double> jitter(0.0, 1.0);
    const int kills = 16;
    for (int i = 0; i < kills; ++i) {
        const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(
            duration * (1.2 * (i + jitter(generator)) / kills));
        SCOPED_TRACE("killed after " + std::to_string(delay.count()) + " us");
        ResetInstallation(archive, oldContent);
        ASSERT_TRUE(StartInstaller(installer));
        std::this_thread::sleep_for(delay);
        installer.Kill();
        ExpectWholeAndFinished(oldContent, newContent, oldSeen, newSeen);
    }
    std::printf("install took %ld us; after the kills: old %d, new %d\n",
                static_cast<long>(
                    std::chrono::duration_cast<std::chrono::microseconds>(duration).count()),
                oldSeen, newSeen);
}

// A temporary file that a killed run left is removed by the next run in every
// folder the installers write; one that a live writer holds, and a user's
// file of a similar name, stay.
TEST_F(Interruption, TemporaryFilesOfAKilledRunAreSweptAndOnlyThose) {
    const std::vector<std::string> folders = {Folders().ProgramFolder, DownloadFolder(),
                                              Data("Шаблоны"), Data("DB"), Folders().SystemFolder};
    const Names users = {".kv-notes.0123456789ab", ".kvtmp-notes.txt", ".kvunzip-1-2",
                         ".kvunzip-report"};
    const std::string ready = root / "writer.ready";
    // The name a killed run or a live writer left, of the folder's files not
    // in `known`.
    auto newName = [](const std::string& folder, Names known) {
        std::sort(known.begin(), known.end());
        const Names now = FolderContents(folder);
        Names added;
        std::set_difference(now.begin(), now.end(), known.begin(), known.end(),
                            std::back_inserter(added));
        return added.size() == 1 ? added[0] : std::string();
    };
    std::vector<std::string> leftovers;
    for (const std::string& folder : folders) {
        std::filesystem::create_directories(FsPath(folder));
        for (const std::string& name : users) WriteFile(folder + "/" + name, "the user's");
        // A run killed while it wrote there.
        HelperProcess killed;
        ASSERT_TRUE(killed.Start({"write", folder + "/target.txt", ready}, ready));
        killed.Kill();
        DiscardReady(ready);
        Names known = users;
        if (folder == Folders().SystemFolder) known.push_back("vbuzip10.dll");
        leftovers.push_back(folder + "/" + newName(folder, known));
        ASSERT_NE(leftovers.back(), folder + "/") << folder;
    }
    // Another run writing into the system folder now.
    HelperProcess writer;
    Names systemKnown = FolderContents(Folders().SystemFolder);
    ASSERT_TRUE(writer.Start({"write", System("other.ocx"), ready}, ready));
    DiscardReady(ready);
    const std::string held = newName(Folders().SystemFolder, systemKnown);
    ASSERT_FALSE(held.empty());

    WriteFile(Program("kv.exe"), "old");
    MakeZip(Download("kv512.zip"), {{"kv.exe", "new"}});
    MakeZip(Download("templates.zip"), {{"menu.dot", "menu"}});
    MakeZip(Download("base_db.zip"), {{"base.db", "base"}});
    MakeZip(Download("system.zip"), {{"kvgrid.ocx", "grid"}});
    cUnzip zfile;
    InstallModule("kv", zfile);
    InstallPackage("templates.zip", "Шаблоны");
    InstallPackage("base_db.zip", "DB");
    InstallSystemLibraries();

    EXPECT_TRUE(frontEnd.messages.empty());
    auto withUsers = [&](Names installed) {
        installed.insert(installed.end(), users.begin(), users.end());
        std::sort(installed.begin(), installed.end());
        return installed;
    };
    EXPECT_EQ(FolderContents(Folders().ProgramFolder), withUsers({"kv.exe"}));
    EXPECT_EQ(FolderContents(DownloadFolder()), withUsers({}));
    EXPECT_EQ(FolderContents(Data("Шаблоны")), withUsers({"menu.dot"}));
    EXPECT_EQ(FolderContents(Data("DB")), withUsers({"base.db"}));
    EXPECT_EQ(FolderContents(Folders().SystemFolder),
              withUsers({".kvupdate.lock", "kvgrid.ocx", "vbuzip10.dll", held}));
    for (const std::string& leftover : leftovers) EXPECT_FALSE(Exists(leftover)) << leftover;
    for (const std::string& name : users) EXPECT_EQ(ReadFile(System(name)), "the user's");
}

// The program folder's names but the one Wine's ReplaceFileW gives a running
// image it moves aside (its own GetTempFileNameW "rfXXXX.tmp" beside the
// target), which stays until that program ends and is none of ours.
Names WithoutWinesAsideImage(Names names) {
    std::erase_if(names, [](const std::string& name) {
        return name.size() == 10 && name.rfind("rf", 0) == 0 && name.ends_with(".tmp");
    });
    return names;
}

// A module that is running while it is replaced. Windows refuses to replace
// or delete the name of a running program's image (ERROR_ACCESS_DENIED);
// Wine replaces it. Either way the executable is whole, old or new, nothing
// is lost, and a refused one is installed by the next run once the program
// has ended.
TEST_F(Interruption, RunningExecutableIsReplacedOrKeptWholeAndNeverLost) {
    const std::string helper = std::string(KV_BIN_DIR) + "/kv_test_helper.exe";
    std::filesystem::copy_file(FsPath(helper), FsPath(Program("kv.exe")));
    const std::string oldContent = ReadFile(Program("kv.exe"));
    const std::string ready = root / "kv.ready";
    HelperProcess running;
    ASSERT_TRUE(running.Start({"lock", root / "kv.lock", ready}, ready, Program("kv.exe")));
    DiscardReady(ready);
    const std::string newContent = RandomBytes(1 << 20, 3);
    MakeZip(Download("kv512.zip"), {{"kv.exe", newContent}});

    cUnzip zfile;
    InstallModule("kv", zfile);

    const std::string installed = ReadFile(Program("kv.exe"));
    ASSERT_TRUE(installed == oldContent || installed == newContent)
        << "kv.exe has " << installed.size() << " bytes";
    EXPECT_EQ(WithoutWinesAsideImage(FolderContents(Folders().ProgramFolder)), (Names{"kv.exe"}));
    if (installed == newContent) {
        std::printf("the running kv.exe was replaced\n");
        EXPECT_TRUE(frontEnd.messages.empty());
        EXPECT_EQ(ReadFile(RunFolder("kv.exe")), oldContent);
        EXPECT_FALSE(FileExists(Download("kv512.zip")));
    } else {
        std::printf("the running kv.exe was kept\n");
        ExpectOneReportNaming(Program("kv.exe"));
        // No backup stands for a replacement that did not happen.
        EXPECT_FALSE(FileExists(RunFolder("kv.exe")));
        EXPECT_TRUE(FileExists(Download("kv512.zip")));
    }
    // The process went on from its image all along.
    EXPECT_TRUE(running.Running());
    running.Kill();

    frontEnd.messages.clear();
    MakeZip(Download("kv513.zip"), {{"kv.exe", "kv 513"}});
    Folders().RunBackupFolder = root / "data/backup/next";
    RecreateFolder(Folders().RunBackupFolder);
    InstallModule("kv", zfile);
    EXPECT_TRUE(frontEnd.messages.empty());
    EXPECT_EQ(WithoutWinesAsideImage(FolderContents(Folders().ProgramFolder)), (Names{"kv.exe"}));
    EXPECT_EQ(ReadFile(Program("kv.exe")), "kv 513");
    EXPECT_EQ(ReadFile(RunFolder("kv.exe")), installed);
}

}  // namespace
}  // namespace kv::test
