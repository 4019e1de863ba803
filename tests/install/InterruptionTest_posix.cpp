// The module's executable under a kill at any moment and a full disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "install/BackupStore.h"
#include "install/ModuleInstaller.h"
#include "install/PackageInstaller.h"
#include "install/SystemLibraryInstaller.h"
#include "platform/files/Files.h"
#include "platform/files/FreeSpace.h"
#include "run/SharedValues.h"
#include "tests/install/InstallFixture.h"

namespace kv::test {
namespace {

using namespace kv::mUpd;

std::string RandomBytes(size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator());
    return bytes;
}

class Interruption : public InstallTest {
protected:
    void ResetInstallation(const std::string& archive, const std::string& oldContent) {
        for (const std::string& folder :
             {Folders().ProgramFolder, Folders().RunBackupFolder, DownloadFolder()}) {
            RecreateFolder(folder);
        }
        std::filesystem::copy_file(archive, Download("kv512.zip"));
        WriteFile(Program("kv.exe"), oldContent);
    }

    // Runs the module installation in a child process, killed after the delay
    // (never when the delay is negative); gives how long the child ran.
    std::chrono::steady_clock::duration InstallInChild(std::chrono::microseconds delay) {
        auto start = std::chrono::steady_clock::now();
        pid_t child = ::fork();
        if (child == 0) {
            try {
                cUnzip zfile;
                InstallModule("kv", zfile);
            } catch (...) {
                ::_exit(2);
            }
            ::_exit(frontEnd.messages.empty() ? 0 : 3);
        }
        if (delay.count() >= 0) {
            std::this_thread::sleep_for(delay);
            ::kill(child, SIGKILL);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        if (delay.count() < 0) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        return std::chrono::steady_clock::now() - start;
    }
};

TEST_F(Interruption, KilledAtAnyMomentTheExecutableIsOldOrNewAndWhole) {
    const std::string oldContent = RandomBytes(3 << 20, 1);
    const std::string newContent = RandomBytes(8 << 20, 2);
    const std::string archive = root / "kv512.zip";
    MakeZip(archive, {{"kv.exe", newContent}});

    ResetInstallation(archive, oldContent);
    auto duration = std::chrono::duration_cast<std::chrono::microseconds>(
        InstallInChild(std::chrono::microseconds(-1)));
    ASSERT_EQ(ReadFile(Program("kv.exe")), newContent);

    std::mt19937 generator(std::random_device{}());
    std::uniform_real_distribution<double> jitter(0.0, 1.0);
    const std::string firstRunFolder = Folders().RunBackupFolder;
    const int kills = 30;
    int oldSeen = 0, newSeen = 0;
    for (int i = 0; i < kills; ++i) {
        // Spread the kills over the whole installation and a little beyond.
        auto delay = std::chrono::microseconds(
            static_cast<long>(duration.count() * 1.2 * (i + jitter(generator)) / kills));
        SCOPED_TRACE("killed after " + std::to_string(delay.count()) + " us");
        ResetInstallation(archive, oldContent);
        InstallInChild(delay);

        ASSERT_TRUE(FileExists(Program("kv.exe")));
        const std::string installed = ReadFile(Program("kv.exe"));
        ASSERT_TRUE(installed == oldContent || installed == newContent)
            << "kv.exe has " << installed.size() << " bytes";
        (installed == newContent ? newSeen : oldSeen)++;
        // The archive goes only after the new executable is in place.
        if (!FileExists(Download("kv512.zip"))) {
            EXPECT_EQ(installed, newContent);
        }
        // The old executable is put aside whole before the new one takes its name.
        if (installed == newContent || FileExists(RunFolder("kv.exe"))) {
            EXPECT_EQ(ReadFile(RunFolder("kv.exe")), oldContent);
        }

        // The next run, with a run folder of its own, finishes the update and
        // clears what the killed one left in the program folder.
        Folders().RunBackupFolder = root / "data/backup/next";
        RecreateFolder(Folders().RunBackupFolder);
        InstallInChild(std::chrono::microseconds(-1));
        Folders().RunBackupFolder = firstRunFolder;
        EXPECT_EQ(FolderContents(Folders().ProgramFolder), (Names{"kv.exe"}));
        EXPECT_EQ(ReadFile(Program("kv.exe")), newContent);
    }
    std::printf("install took %ld us; after %d kills: old %d, new %d\n",
                static_cast<long>(duration.count()), kills, oldSeen, newSeen);
}

// What killed runs left where the installers write is gone once they have
// run; a user's file of a similar name (the loose forms of earlier versions
// included) and a file that a live writer holds stay.
TEST_F(Interruption, InstallersRemoveLeftoversBeforeTheyWrite) {
    const std::vector<std::string> folders = {Folders().ProgramFolder, DownloadFolder(),
                                              Data("Шаблоны"), Data("DB"), Folders().SystemFolder};
    const Names leftovers = {".kvtmp-0123456789abcdef", ".kvtmp-00000000000000a1"};
    const Names users = {".kv-notes.0123456789ab", ".kvtmp-notes.txt", ".kvunzip-1-2",
                         ".kvunzip-report"};
    for (const std::string& folder : folders) {
        for (const std::string& name : leftovers) WriteFile(folder + "/" + name, "debris");
        for (const std::string& name : users) WriteFile(folder + "/" + name, "the user's");
    }
    const std::string held = System(".kvtmp-00000000000000ff");
    WriteFile(held, "being written by another run");
    int writer = ::open(held.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(writer, LOCK_EX), 0);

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
    ::close(writer);

    EXPECT_TRUE(frontEnd.messages.empty());
    auto withUsers = [&](Names installed) {
        installed.insert(installed.begin(), users.begin(), users.end());
        return installed;
    };
    EXPECT_EQ(FolderContents(Folders().ProgramFolder), withUsers({"kv.exe"}));
    EXPECT_EQ(FolderContents(DownloadFolder()), withUsers({}));
    EXPECT_EQ(FolderContents(Data("Шаблоны")), withUsers({"menu.dot"}));
    EXPECT_EQ(FolderContents(Data("DB")), withUsers({"base.db"}));
    EXPECT_EQ(FolderContents(Folders().SystemFolder),
              (Names{".kv-notes.0123456789ab", ".kvtmp-00000000000000ff", ".kvtmp-notes.txt",
                     ".kvunzip-1-2", ".kvunzip-report", "kvgrid.ocx", "vbuzip10.dll"}));
    EXPECT_EQ(ReadFile(held), "being written by another run");
}

// A tmpfs of 1 MiB (or the given size) mounted over a folder of the
// installation, unmounted however the test ends. The mount is made in a
// mount namespace of the test's own, so that a test killed halfway leaves
// none behind.
class SmallDisk {
public:
    explicit SmallDisk(const std::string& folder, size_t size = 1 << 20) : folder_(folder) {
        const std::string options = "size=" + std::to_string(size);
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0)
            error_ = std::strerror(errno);
    }
    ~SmallDisk() {
        if (error_.empty()) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    const std::string& Error() const { return error_; }

private:
    std::string folder_;
    std::string error_;
};

// Mounts the small disk over the folder, or skips the test with the reason.
#define MOUNT_SMALL_DISK_OR_SKIP(disk, ...)                                     \
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root"; \
    SmallDisk disk(__VA_ARGS__);                                                \
    if (!disk.Error().empty()) GTEST_SKIP() << "cannot mount a tmpfs: " << disk.Error()

// The refusal of an extraction that does not fit: one report that names the
// archive, the folder and the room needed and free.
void ExpectRefusedForRoom(const ScriptedFrontEnd& frontEnd, const std::string& archive,
                          const std::string& folder, const std::string& needed) {
    ASSERT_EQ(frontEnd.messages.size(), 1u);
    const std::string& text = frontEnd.messages[0].text;
    EXPECT_TRUE(frontEnd.messages[0].IsReport());
    EXPECT_EQ(text.rfind("Недостаточно места на диске для распаковки архива " + archive + "\r" +
                             "в папку " + folder + "\rТребуется: " + needed + ", свободно: ",
                         0),
              0u)
        << text;
}

// Whatever does not fit the free space of its target is refused before
// anything is written, and the archive waits for a later run.
TEST_F(Interruption, ModuleThatDoesNotFitTheDiskIsRefusedBeforeAnythingIsWritten) {
    MOUNT_SMALL_DISK_OR_SKIP(disk, Folders().ProgramFolder);
    const std::string oldContent = RandomBytes(300000, 3);
    WriteFile(Program("kv.exe"), oldContent);
    MakeZip(Download("kv512.zip"), {{"kv.exe", std::string(4 << 20, 'n')}});

    cUnzip zfile;
    InstallModule("kv", zfile);

    ExpectRefusedForRoom(frontEnd, Download("kv512.zip"), Folders().ProgramFolder, "4,0 МБ");
    EXPECT_EQ(ReadFile(Program("kv.exe")), oldContent);
    EXPECT_EQ(FolderContents(Folders().ProgramFolder), (Names{"kv.exe"}));
    EXPECT_TRUE(FolderContents(Folders().RunBackupFolder).empty());
    EXPECT_TRUE(FileExists(Download("kv512.zip")));
}

TEST_F(Interruption, PackageThatDoesNotFitTheDiskIsRefusedBeforeAnythingIsWritten) {
    std::filesystem::create_directories(Data("DB"));
    MOUNT_SMALL_DISK_OR_SKIP(disk, Data("DB"));
    WriteFile(Data("DB/base.db"), "old base");
    // Each entry fits alone; together they do not.
    MakeZip(Download("base_db.zip"), {{"base.db", std::string(600 << 10, 'b')},
                                      {"other.db", std::string(600 << 10, 'o')}});

    InstallPackage("base_db.zip", "DB");

    ExpectRefusedForRoom(frontEnd, Download("base_db.zip"), Data("DB"), "1,2 МБ");
    EXPECT_EQ(FolderContents(Data("DB")), (Names{"base.db"}));
    EXPECT_EQ(ReadFile(Data("DB/base.db")), "old base");
    EXPECT_TRUE(FolderContents(RunFolder("DB")).empty());
    EXPECT_TRUE(FileExists(Download("base_db.zip")));

    // What fits is installed on the same disk.
    frontEnd.messages.clear();
    MakeZip(Download("base_db.zip"), {{"base.db", std::string(600 << 10, 'b')}});
    InstallPackage("base_db.zip", "DB");
    EXPECT_TRUE(frontEnd.messages.empty());
    EXPECT_EQ(ReadFile(Data("DB/base.db")), std::string(600 << 10, 'b'));
    EXPECT_EQ(ReadFile(RunFolder("DB/base.db")), "old base");
    EXPECT_FALSE(FileExists(Download("base_db.zip")));
}

// "2,0 МБ" as 2.0 and "МБ"; a failure when the text is not of that form.
void ReadSizeText(const std::string& text, double& number, std::string& unit) {
    const auto blank = text.find(' ');
    ASSERT_NE(blank, std::string::npos) << text;
    std::string digits = text.substr(0, blank);
    std::replace(digits.begin(), digits.end(), ',', '.');
    number = std::stod(digits);
    unit = text.substr(blank + 1);
}

// A package one byte larger than the free room: the report must not show the
// room needed and the room free as the same amount.
TEST_F(Interruption, RoomNeededReadsMoreThanTheRoomFreeItExceeds) {
    std::filesystem::create_directories(Data("DB"));
    MOUNT_SMALL_DISK_OR_SKIP(disk, Data("DB"), 2 << 20);
    // Three pages taken: what is free is no whole tenth of a megabyte.
    WriteFile(Data("DB/base.db"), std::string(12 << 10, 'o'));
    const uint64_t free = FreeSpace(Data("DB"));
    ASSERT_NE(free * 10 % (1 << 20), 0u) << free;
    MakeZip(Download("base_db.zip"), {{"base.db", std::string(free + 1, 'b')}});

    InstallPackage("base_db.zip", "DB");

    ASSERT_EQ(frontEnd.messages.size(), 1u);
    const std::string& text = frontEnd.messages[0].text;
    const std::string neededLabel = "Требуется: ", freeLabel = ", свободно: ";
    const auto neededAt = text.find(neededLabel), freeAt = text.find(freeLabel);
    ASSERT_NE(neededAt, std::string::npos) << text;
    ASSERT_NE(freeAt, std::string::npos) << text;
    const auto neededBegin = neededAt + neededLabel.size(), freeBegin = freeAt + freeLabel.size();
    double needed = 0, available = 0;
    std::string neededUnit, availableUnit;
    ReadSizeText(text.substr(neededBegin, freeAt - neededBegin), needed, neededUnit);
    ReadSizeText(text.substr(freeBegin, text.find('\r', freeBegin) - freeBegin), available,
                 availableUnit);
    EXPECT_EQ(neededUnit, availableUnit) << text;
    EXPECT_GT(needed, available) << text;
    EXPECT_TRUE(FileExists(Download("base_db.zip")));
}

TEST_F(Interruption, SystemLibrariesThatDoNotFitTheDiskAreRefusedAfterTheQuestions) {
    const std::string library = ReadFile(System("vbuzip10.dll"));
    MOUNT_SMALL_DISK_OR_SKIP(disk, Folders().SystemFolder, library.size() + (1 << 20));
    WriteFile(System("vbuzip10.dll"), library);
    WriteFile(System("b.dll"), "old b");
    MakeZip(Download("system.zip"), {{"a.dll", std::string(2 << 20, 'a')},
                                     {"b.dll", std::string(100 << 10, 'b')}});

    // Declining the large one would make the rest fit, so the user is asked
    // first; the answer here takes both.
    frontEnd.QueueAnswer(kResultYes);
    InstallSystemLibraries();

    ASSERT_EQ(frontEnd.messages.size(), 2u);
    EXPECT_TRUE(frontEnd.messages[0].IsQuestion());
    frontEnd.messages.erase(frontEnd.messages.begin());
    ExpectRefusedForRoom(frontEnd, Download("system.zip"), Folders().SystemFolder, "2,1 МБ");
    EXPECT_EQ(FolderContents(Folders().SystemFolder), (Names{"b.dll", "vbuzip10.dll"}));
    EXPECT_EQ(ReadFile(System("b.dll")), "old b");
    EXPECT_TRUE(FolderContents(RunFolder("WinSys")).empty());
    EXPECT_TRUE(FileExists(Download("system.zip")));
}

// The room check counts sizes in 64 bits from the archive's own directory:
// an entry of 4.5 GiB does not pass for the 2 GiB of a capped 32-bit size
// on a disk of 3 GiB. The archive is sparse and nothing of it is read.
TEST_F(Interruption, EntryOverFourGigabytesIsCountedWhole) {
    std::filesystem::create_directories(Data("Шаблоны"));
    MOUNT_SMALL_DISK_OR_SKIP(disk, Data("Шаблоны"), size_t{3} << 30);
    const uint64_t size = (uint64_t{9} << 30) / 2;
    MakeBigZip(Download("templates.zip"), "Шаблоны/big.dot", size);

    cUnzip unzip;
    PrepareExtractor(unzip, AcceptedArchive(Download("templates.zip"), "templates"), Data("Шаблоны"));
    ASSERT_EQ(unzip.FileCount(), 1);
    EXPECT_EQ(unzip.FileSize64(1), size);
    EXPECT_FALSE(SelectedSizesFit(unzip, Download("templates.zip"), Data("Шаблоны"),
                                  PackageKeptOutcome(Download("templates.zip"))));
    ExpectRefusedForRoom(frontEnd, Download("templates.zip"), Data("Шаблоны"), "4,5 ГБ");
}

// A program folder that cannot be written is named as the user knows it,
// not by the staging folder inside it that could not be made.
TEST_F(Interruption, ReadOnlyProgramFolderIsNamedInTheReport) {
    MOUNT_SMALL_DISK_OR_SKIP(disk, Folders().ProgramFolder);
    WriteFile(Program("kv.exe"), "old");
    ASSERT_EQ(::mount(nullptr, Folders().ProgramFolder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY,
                      nullptr),
              0)
        << std::strerror(errno);
    MakeZip(Download("kv512.zip"), {{"kv.exe", "new"}});

    cUnzip zfile;
    InstallModule("kv", zfile);

    ASSERT_EQ(frontEnd.messages.size(), 1u);
    const std::string& text = frontEnd.messages[0].text;
    EXPECT_EQ(text.rfind("Ошибка при работе с файлом " + Folders().ProgramFolder + "\r", 0), 0u)
        << text;
    EXPECT_EQ(text.find(".kv-update"), std::string::npos) << text;
    EXPECT_EQ(ReadFile(Program("kv.exe")), "old");
    EXPECT_TRUE(FileExists(Download("kv512.zip")));
}

}  // namespace
}  // namespace kv::test
