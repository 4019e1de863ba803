// Test fixtures on the real file system.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace kv::test {

// A std::filesystem path of a UTF-8 path, and back: with a narrow text,
// Windows would read the ANSI code page.
std::filesystem::path FsPath(const std::string& path);
std::string Utf8(const std::filesystem::path& path);

// A fresh folder below the system's temporary folder (or below `parent`),
// removed with everything in it when the object goes. On Windows the
// temporary folder is KV_TEST_TEMP when set: under Wine the Linux side's
// /tmp as Z:/tmp, so that the commands of RunCommand see the same files.
class TempFolder {
public:
    explicit TempFolder(const std::string& parent = "");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return path_; }
    // Path() + "/" + relative.
    std::string operator/(const std::string& relative) const;

private:
    std::string path_;
};

// A folder on another file system than the temporary folder's (the tmpfs of
// /dev/shm), or empty when there is none here.
std::string OtherFileSystemFolder();

// Points Folders() at a fresh installation below root: "program", "system",
// "data" with the download folder name "updates", and the run folder
// data/backup/<runFolderName>. Creates the program, system and run folders.
void UseSandboxFolders(const TempFolder& root, const std::string& runFolderName);

// Writes a file with the given content, creating its parent folders.
void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
// Sets the file's modification time (local time fields).
void SetModified(const std::string& path, int year, int month, int day, int hour = 0,
                 int minute = 0, int second = 0);

// The calendar fields of a moment in local time and in UTC.
std::tm LocalFields(std::time_t when);
std::tm UtcFields(std::time_t when);

// The names in a folder, sorted; none for a missing folder.
std::vector<std::string> FolderContents(const std::string& folder);

// Removes the folder with everything in it and creates it again, empty.
void RecreateFolder(const std::string& path);

// A loopback port that nothing listens on (taken from the system and freed
// again): connecting to it is refused at once.
int UnusedPort();

// Runs a command through /bin/sh and gives its exit status; for fixtures only.
// In the Windows build under Wine it runs on the Linux side, with every
// "Z:/" in it read as the Linux root "/" (see TempFolder).
int RunCommand(const std::string& command);

// The Python interpreter that sees Debian's packages (pyftpdlib).
std::string SystemPython();

}  // namespace kv::test
