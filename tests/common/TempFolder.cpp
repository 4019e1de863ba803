#include "tests/common/TempFolder.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/files/Files.h"
#include "run/SharedValues.h"

// What the fixtures share on both platforms; making the folder, dates,
// ports and commands are in TempFolder_posix.cpp and TempFolder_win32.cpp.

namespace kv::test {

std::filesystem::path FsPath(const std::string& path) {
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

std::string Utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

TempFolder::~TempFolder() {
    std::error_code error;
    // Read-only files and folders left by a test must not stop the clean-up.
    std::filesystem::permissions(FsPath(path_), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, error);
    for (auto it = std::filesystem::recursive_directory_iterator(FsPath(path_), error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        // A link's own bits do not matter, and following it would change
        // the file it points at, which may be anywhere.
        std::error_code ignored;
        if (it->is_symlink(ignored)) continue;
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(FsPath(path_), error);
}

std::string TempFolder::operator/(const std::string& relative) const {
    return path_ + "/" + relative;
}

void UseSandboxFolders(const TempFolder& root, const std::string& runFolderName) {
    ResetSharedValues();
    FolderValues& folders = Folders();
    folders.ProgramFolder = root / "program";
    folders.SystemFolder = root / "system";
    folders.DataFolder = root / "data";
    folders.DownloadFolderName = "updates";
    // As start-up makes it: joined with the platform's separator, so that what
    // the installers record of it reads back the same.
    folders.RunBackupFolder = JoinPath(JoinPath(folders.DataFolder, "backup"), runFolderName);
    for (const std::string& folder :
         {folders.ProgramFolder, folders.SystemFolder, folders.RunBackupFolder})
        std::filesystem::create_directories(FsPath(folder));
}

void WriteFile(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(FsPath(path).parent_path());
    std::ofstream out(FsPath(path), std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(FsPath(path), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::vector<std::string> FolderContents(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(FsPath(folder), error))
        names.push_back(Utf8(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

void RecreateFolder(const std::string& path) {
    std::filesystem::remove_all(FsPath(path));
    std::filesystem::create_directories(FsPath(path));
}

std::string SystemPython() { return "/usr/bin/python3"; }

}  // namespace kv::test
