/*
 * Lays out a throwaway installation and makes the archives that installer tests feed to it. The
 * archive builders put their arguments into a shell command for a Python script, and a nonzero
 * exit status becomes an exception. The fixture's constructor points the shared folder values at
 * the test's temporary root, the path helpers read those values on every call, and the destructor
 * resets them for the next test.
 */
#include "tests/install/InstallFixture.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/files/Files.h"
#include "run/SharedValues.h"

namespace kv::test {

namespace {

// A single quote can't be escaped inside single quotes, so each one closes the string, adds an
// escaped quote and reopens it: it's becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += (c == '\'') ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string FixtureScript() { return std::string(KV_SOURCE_DIR) + "/tests/install/zip_fixture.py"; }

// The script reads the manifest's paths on the Linux side, where the Windows
// build's "Z:/x" is "/x" (see RunCommand).
std::string ScriptPath(const std::string& path) {
    // Cutting two characters keeps the slash: "Z:/tmp/0" gives "/tmp/0".
    return path.rfind("Z:/", 0) == 0 ? path.substr(2) : path;
}

void RunFixtureScript(const std::string& arguments) {
    std::string command = SystemPython() + " " + Quoted(FixtureScript()) + " " + arguments;
    if (RunCommand(command) != 0) throw std::runtime_error("fixture failed: " + command);
}

}  // namespace

void MakeZip(const std::string& archive, const std::vector<ZipEntrySpec>& entries) {
    TempFolder sources;
    std::ofstream manifest(sources / "manifest", std::ios::binary);
    for (size_t i = 0; i < entries.size(); ++i) {
        // Sources are named by index, so entry names with folders, a trailing slash or duplicates
        // never collide on disk.
        std::string source = sources / std::to_string(i);
        WriteFile(source, entries[i].content);
        // One line per entry with tab-separated fields, so a name or date must hold no tab or
        // newline. When both flags are set, link wins over stored.
        manifest << entries[i].name << '\t' << ScriptPath(source) << '\t' << entries[i].date << '\t'
                 << (entries[i].link     ? "link"
                     : entries[i].stored ? "stored"
                                         : "deflated")
                 << '\n';
    }
    // The script is another process and sees only what has been flushed; the destructor would
    // close the manifest after the script had run.
    manifest.close();
    std::filesystem::create_directories(FsPath(archive).parent_path());
    RunFixtureScript("make " + Quoted(archive) + " " + Quoted(sources / "manifest"));
}

void MakeBigZip(const std::string& archive, const std::string& name, uint64_t size) {
    RunFixtureScript("big " + Quoted(archive) + " " + Quoted(name) + " " + std::to_string(size));
}

void DamageZipEntry(const std::string& archive, const std::string& name) {
    RunFixtureScript("damage " + Quoted(archive) + " " + Quoted(name));
}

void RepeatFirstZipEntry(const std::string& archive, int count) {
    RunFixtureScript("repeat " + Quoted(archive) + " " + std::to_string(count));
}

// A length beyond the current size would extend the file with zeros instead of cutting it.
void TruncateFile(const std::string& path, size_t length) {
    std::filesystem::resize_file(FsPath(path), length);
}

void MakeReadOnly(const std::string& path) {
    std::filesystem::permissions(FsPath(path),
                                 std::filesystem::perms::owner_write |
                                     std::filesystem::perms::group_write |
                                     std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove);
}

InstallTest::InstallTest() {
    // Must come first: DownloadFolder() and Folders() below depend on the values set here.
    UseSandboxFolders(root, "2026_12_22_1");
    std::filesystem::create_directories(DownloadFolder());
    const FolderValues& folders = Folders();
    // The extractor loads the unzip library from the system folder, as the program does.
    std::filesystem::copy_file(std::string(KV_BIN_DIR) + "/vbuzip10.dll",
                               folders.SystemFolder + "/vbuzip10.dll");
}

InstallTest::~InstallTest() {
    // What the user was shown tells most about a failure.
    if (HasFailure()) {
        // Members outlive the destructor's body, so the messages are still readable here.
        for (const ShownMessage& message : frontEnd.messages)
            std::printf("shown: %s\n", message.text.c_str());
    }
    ResetSharedValues();
}

namespace {

// A file below a folder as the installers name it: joined in the form of
// the folder.
std::string Below(const std::string& folder, const std::string& name) {
    return JoinPath(folder, name);
}

}  // namespace

std::string InstallTest::Program(const std::string& name) const {
    return Below(Folders().ProgramFolder, name);
}
std::string InstallTest::Download(const std::string& name) const {
    return Below(DownloadFolder(), name);
}
// Follows RunBackupFolder when a test reassigns it, so a path taken earlier still names the
// previous run's folder.
std::string InstallTest::RunFolder(const std::string& name) const {
    return Below(Folders().RunBackupFolder, name);
}
std::string InstallTest::Data(const std::string& name) const {
    return Below(Folders().DataFolder, name);
}
std::string InstallTest::System(const std::string& name) const {
    return Below(Folders().SystemFolder, name);
}

void InstallTest::ExpectOneReportNaming(const std::string& path) const {
    // A failed ASSERT leaves only this function, which protects the indexing below; the calling
    // test goes on.
    ASSERT_EQ(frontEnd.messages.size(), 1u);
    EXPECT_TRUE(frontEnd.messages[0].IsReport());
    EXPECT_EQ(frontEnd.messages[0].title, "Обновление");
    EXPECT_NE(frontEnd.messages[0].text.find(path), std::string::npos) << frontEnd.messages[0].text;
}

}  // namespace kv::test
