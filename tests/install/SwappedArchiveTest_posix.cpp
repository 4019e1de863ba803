// An attacker who can write the download folder swaps or rewrites a signed
// archive after its check: at every callback of the listing, the layout check
// and the extraction, while the system-library question is open, and while
// the check itself reads the file. Nothing but the signed bytes may ever be
// installed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "install/ArchiveSignature.h"
#include "install/ModuleInstaller.h"
#include "install/PackageInstaller.h"
#include "install/SystemLibraryInstaller.h"
#include "platform/files/Files.h"
#include "run/SharedValues.h"
#include "run/UpdateConfig.h"
#include "tests/install/InstallFixture.h"

namespace kv::test {
namespace {

using namespace kv::mUpd;

// Renaming gives the name to another file, while a descriptor opened earlier still reads the old
// one. Rewriting in place changes the bytes under such a descriptor too, so holding the file open
// is no help there.
enum class Attack { kRenameOver, kRewriteInPlace };

class SwappedArchive : public InstallTest {
protected:
    SwappedArchive() {
        const std::string keys = root / "keys";
        std::filesystem::create_directories(keys);
        secretKey_ = keys + "/publisher.key";
        // Makes a fresh key pair for each test. -W leaves the secret key without a password, so
        // that signing does not stop at a prompt; the minisign program has to be on the path.
        Run("minisign -G -W -p '" + keys + "/publisher.pub' -s '" + secretKey_ + "' >/dev/null");
        std::ifstream pub(keys + "/publisher.pub");
        std::string line;
        // The public key file starts with a comment line and has the key on its second line, so
        // the first line read is overwritten by the next.
        std::getline(pub, line);
        std::getline(pub, line);
        Config().UpdatePublicKey = line;
        evilFolder_ = root / "evil";
        std::filesystem::create_directories(evilFolder_);
    }

    // A failing command fails the test, but the ASSERT returns from this helper alone and the
    // caller goes on.
    static void Run(const std::string& command) {
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    // Leaves the signature beside the archive as <archive>.minisig. It belongs to these exact
    // bytes, so an archive built anew has to be signed anew.
    void Signed(const std::string& archive, const std::vector<ZipEntrySpec>& entries) {
        MakeZip(archive, entries);
        Run("minisign -S -s '" + secretKey_ + "' -m '" + archive + "' >/dev/null");
    }

    // The attacker's archive of the same entries, built once per name.
    std::string Evil(const std::string& name, const std::vector<ZipEntrySpec>& entries) {
        const std::string path = evilFolder_ + "/" + name;
        if (!std::filesystem::exists(path)) MakeZip(path, entries);
        return path;
    }

    static void Strike(Attack attack, const std::string& evil, const std::string& target) {
        if (attack == Attack::kRenameOver) {
            // The copy is made under another name in the same folder and then moved over the
            // target in one step. A reader thus finds either the old archive or the whole new one,
            // and the evil file stays available for the next strike.
            std::filesystem::copy_file(evil, target + ".new",
                                       std::filesystem::copy_options::overwrite_existing);
            std::filesystem::rename(target + ".new", target);
            return;
        }
        // The same inode, other bytes: only a private copy keeps them out.
        const std::string bytes = ReadFile(evil);
        // Without O_CREAT the open fails once the installer has deleted the archive. The renaming
        // branch has no such stop and can put a file back under the name.
        const int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC);
        if (fd < 0) return;  // already gone: installed and deleted
        EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }

    std::string secretKey_;
    std::string evilFolder_;
};

// Strikes at the Nth callback of the window's extractor (0: never).
struct StrikeAtCallback : cUnzipEvents {
    int strikeAt = 0;
    int calls = 0;
    std::function<void()> strike;
    void Tick() {
        // Counting starts at 1, so strikeAt 0 never matches, and the equality lets a strike happen
        // at most once per extractor.
        if (++calls == strikeAt) strike();
    }
    void Progress(int32_t, const std::string&) override { Tick(); }
    // The cancel flag is left as it came, so counting the callback does not stop the extraction.
    void Cancel(const std::string&, bool&) override { Tick(); }
};

struct PermissionCase {
    const char* name;
    mode_t folderMode;
    mode_t fileMode;
    Attack attack;
};

// The strikes run as the owner of the folder and the file, so these modes do not hold them back.
// They change what the installer can see of who else may write there, and with it the conditions
// it has to cope with.
const PermissionCase kPermissionCases[] = {
    {"the user's own folder, the name swapped", 0755, 0644, Attack::kRenameOver},
    {"a folder others write, the name swapped", 0777, 0644, Attack::kRenameOver},
    {"a folder others write, the bytes rewritten", 0777, 0644, Attack::kRewriteInPlace},
    {"a file others write, the bytes rewritten", 0755, 0666, Attack::kRewriteInPlace},
};

TEST_F(SwappedArchive, ModuleArchiveSwappedAtEveryCallbackInstallsOnlyTheSignedBytes) {
    const std::vector<ZipEntrySpec> good = {
        {"readme.txt", "notes"}, {"kv.exe", std::string(70000, 'S')}, {"Bin/x.dll", "dll"}};
    // kv.exe has the same name and the same 70000 bytes in length as the signed one and differs in
    // content alone, so neither the listing nor the size gives the swap away.
    const std::vector<ZipEntrySpec> bad = {
        {"readme.txt", "notes"}, {"kv.exe", std::string(70000, 'E')}, {"Bin/x.dll", "dll"}};
    const std::string archive = Download("kv512.zip");
    const std::string evil = Evil("kv512.zip", bad);
    for (const PermissionCase& row : kPermissionCases) {
        SCOPED_TRACE(row.name);
        ::chmod(DownloadFolder().c_str(), row.folderMode);
        // A first run without an attack counts the callbacks.
        int callbacks = 0;
        // The bound is read again on each pass. It is 0 for the first, which runs without a strike
        // and then sets it; with 12 callbacks, say, passes 1 to 12 follow, each striking one
        // callback later.
        for (int strikeAt = 0; strikeAt <= callbacks; ++strikeAt) {
            SCOPED_TRACE("strike at callback " + std::to_string(strikeAt));
            // Each pass starts from the old program, no backup copy and a newly signed archive, so
            // a result left by the pass before cannot be taken for this one's.
            WriteFile(Program("kv.exe"), "kv 510");
            std::filesystem::remove(RunFolder("kv.exe"));
            Signed(archive, good);
            ::chmod(archive.c_str(), row.fileMode);
            StrikeAtCallback events;
            events.strikeAt = strikeAt;
            events.strike = [&] { Strike(row.attack, evil, archive); };
            cUnzip zfile(&events);

            InstallModule("kv", zfile);

            if (strikeAt == 0) callbacks = events.calls;
            const std::string installed = ReadFile(Program("kv.exe"));
            // Compared inside EXPECT_TRUE so that a failure prints the first 20 characters and not
            // two strings of 70000.
            EXPECT_TRUE(installed == good[1].content) << installed.substr(0, 20);
            // Refusing the archive would not do here: a strike after the check must go unnoticed,
            // so any message counts as a failure.
            for (const ShownMessage& message : frontEnd.messages) ADD_FAILURE() << message.text;
            frontEnd.messages.clear();
            // Normally the installer has deleted the archive by now, but a renaming strike after
            // that point leaves the other one behind.
            std::filesystem::remove(archive);
            std::filesystem::remove(archive + ".minisig");
        }
        // At least four callbacks are required, or the loop would have tried too few moments to
        // mean anything.
        EXPECT_GT(callbacks, 3);
    }
}

// The question about a library already there is the longest wait of a run.
class StrikeWhileAsking : public ScriptedFrontEnd {
public:
    std::function<void()> strike;
    int32_t ShowMessage(const std::string& text, const std::string& title,
                        const std::string& module, const std::string& procedure, bool showYes,
                        bool showRetry, bool showOk, bool showNo, bool showIgnore,
                        bool showCancel, bool showAbort) override {
        // Questions are told from reports by the Yes button. The strike is complete before the
        // answer is returned, so the installer goes on with the package already changed.
        if (showYes && strike) strike();
        return ScriptedFrontEnd::ShowMessage(text, title, module, procedure, showYes, showRetry,
                                             showOk, showNo, showIgnore, showCancel, showAbort);
    }
};

TEST_F(SwappedArchive, SystemPackageSwappedWhileTheQuestionIsOpenInstallsTheSignedLibraries) {
    const std::vector<ZipEntrySpec> good = {{"a.dll", "signed a"}, {"b.dll", "signed b"}};
    const std::vector<ZipEntrySpec> bad = {{"a.dll", "evil a"}, {"b.dll", "evil b"}};
    const std::string package = Download("system.zip");
    const std::string evil = Evil("system.zip", bad);
    for (const PermissionCase& row : kPermissionCases) {
        SCOPED_TRACE(row.name);
        ::chmod(DownloadFolder().c_str(), row.folderMode);
        // b.dll is there and raises the question; a.dll is absent and goes in without one. Both
        // must still come from the signed package, although it was changed while the question
        // stood open.
        WriteFile(System("b.dll"), "old b");
        std::filesystem::remove_all(RunFolder("WinSys"));
        std::filesystem::remove(System("a.dll"));
        Signed(package, good);
        ::chmod(package.c_str(), row.fileMode);
        // Constructing it is enough to take over from the fixture's frontEnd: nothing else
        // registers it, and the messages are counted on this object.
        StrikeWhileAsking asking;
        asking.strike = [&] { Strike(row.attack, evil, package); };

        InstallSystemLibraries();

        ASSERT_EQ(asking.messages.size(), 1u);
        EXPECT_EQ(ReadFile(System("a.dll")), "signed a");
        EXPECT_EQ(ReadFile(System("b.dll")), "signed b");
        std::filesystem::remove(package);
        std::filesystem::remove(package + ".minisig");
    }
}

// While the check itself reads the file, another process swaps and rewrites
// it at every access it sees: the check either refuses what it read or
// installs exactly that.
TEST_F(SwappedArchive, PackageAttackedWhileItIsCheckedIsRefusedOrInstalledAsSigned) {
    std::vector<ZipEntrySpec> good, bad;
    // Forty entries of 50000 bytes give 2,000,000 bytes of content. The letters repeat after 26
    // names, so t0 and t26 hold the same text; in the other archive each entry is equally long but
    // filled with '!'.
    for (int i = 0; i < 40; ++i) {
        const std::string name = "t" + std::to_string(i) + ".dot";
        good.push_back({name, std::string(50000, static_cast<char>('a' + i % 26)), "2024-03-05 14:07:00", true});
        bad.push_back({name, std::string(50000, '!'), "2024-03-05 14:07:00", true});
    }
    const std::string package = Download("templates.zip");
    const std::string evil = Evil("templates.zip", bad);
    for (const PermissionCase& row : kPermissionCases) {
        SCOPED_TRACE(row.name);
        ::chmod(DownloadFolder().c_str(), row.folderMode);
        std::filesystem::remove_all(Data("Шаблоны"));
        std::filesystem::remove_all(RunFolder("Шаблоны"));
        Signed(package, good);
        ::chmod(package.c_str(), row.fileMode);

        // Non-blocking, so that a read without events returns at once and the thread can look at
        // done. A blocking read could wait forever and hang the join.
        const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ASSERT_GE(watch, 0);
        // The folder is watched and not the file, because a watch on a file stays with the old
        // inode after a rename. It is set after signing, so that signing does not cause strikes.
        ASSERT_GE(::inotify_add_watch(watch, DownloadFolder().c_str(), IN_OPEN | IN_ACCESS), 0);
        std::atomic<bool> done{false};
        std::thread attacker([&] {
            char events[4096];
            // A strike itself opens a file in the watched folder and so raises new events. The
            // limit of 200 stops this from feeding itself for as long as the install runs.
            for (int strikes = 0; !done && strikes < 200;) {
                if (::read(watch, events, sizeof events) <= 0) {
                    std::this_thread::yield();
                    continue;
                }
                Strike(row.attack, evil, package);
                ++strikes;
            }
        });

        InstallPackage("templates.zip", "Шаблоны");
        done = true;
        // The thread has to end before its descriptor is closed and before the results are read; a
        // late strike could also put the package back after it was removed.
        attacker.join();
        ::close(watch);

        // The first entry decides which outcome is expected, and the loop then demands it of all
        // forty, so a partly installed package fails.
        const bool installed = std::filesystem::exists(Data("Шаблоны/t0.dot"));
        for (const ZipEntrySpec& entry : good) {
            const std::string path = Data("Шаблоны/" + entry.name);
            if (installed)
                EXPECT_EQ(ReadFile(path), entry.content) << entry.name;
            else
                EXPECT_FALSE(std::filesystem::exists(path)) << entry.name;
        }
        if (!installed) {
            ASSERT_EQ(frontEnd.messages.size(), 1u);
            EXPECT_NE(frontEnd.messages[0].text.find("не установлен"), std::string::npos);
        }
        frontEnd.messages.clear();
        std::filesystem::remove(package);
        std::filesystem::remove(package + ".minisig");
    }
}

TEST(OthersMayChange, OnlyWhereSomeoneElseCouldWrite) {
    struct Case {
        const char* name;
        mode_t folderMode;
        mode_t fileMode;
        bool others;
    };
    // One write bit for the group or for others, on the folder or the file, is enough: 0775 & 022
    // is 020 and 0646 & 022 is 002, while 0755 and 0644 give 0. The sticky folder counts as well,
    // although that bit limits who may rename or delete in it.
    const Case cases[] = {
        {"the user's own", 0700, 0600, false},
        {"readable by all", 0755, 0644, false},
        {"a folder the group writes", 0775, 0644, true},
        {"a folder anyone writes, sticky", 01777, 0644, true},
        {"a file the group writes", 0755, 0664, true},
        {"a file anyone writes", 0755, 0646, true},
    };
    TempFolder root;
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const std::string folder = root / "f";
        std::filesystem::create_directories(folder);
        WriteFile(folder + "/a.zip", "x");
        ::chmod(folder.c_str(), row.folderMode);
        ::chmod((folder + "/a.zip").c_str(), row.fileMode);
        // The file is judged through its open descriptor and the folder by its path, so both modes
        // have to be set before the call.
        const int fd = ::open((folder + "/a.zip").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(OthersMayChange(fd, folder), row.others);
        ::close(fd);
        ::chmod(folder.c_str(), 0700);
        std::filesystem::remove_all(folder);
    }
}

}  // namespace
}  // namespace kv::test
