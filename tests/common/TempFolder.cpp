#include "tests/common/TempFolder.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "run/SharedValues.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

namespace kv::test {

TempFolder::TempFolder(const std::string& parent) {
    const std::filesystem::path below =
        parent.empty() ? std::filesystem::temp_directory_path() : std::filesystem::path(parent);
    std::string pattern = (below / "kvtest-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

std::string OtherFileSystemFolder() {
    struct stat here {};
    struct stat there {};
    const std::string temporary = std::filesystem::temp_directory_path().string();
    if (::stat(temporary.c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 ||
        ::access("/dev/shm", W_OK) != 0 || here.st_dev == there.st_dev)
        return {};
    return "/dev/shm";
}

TempFolder::~TempFolder() {
    std::error_code error;
    // Read-only files and folders left by a test must not stop the clean-up.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, error);
    for (auto it = std::filesystem::recursive_directory_iterator(path_, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, error);
    }
    std::filesystem::remove_all(path_, error);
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
    folders.RunBackupFolder = root / ("data/backup/" + runFolderName);
    for (const std::string& folder :
         {folders.ProgramFolder, folders.SystemFolder, folders.RunBackupFolder})
        std::filesystem::create_directories(folder);
}

void WriteFile(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void SetModified(const std::string& path, int year, int month, int day, int hour, int minute,
                 int second) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    fields.tm_isdst = -1;
    std::time_t when = std::mktime(&fields);
    struct timespec times[2] = {{when, 0}, {when, 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        throw std::runtime_error("cannot set the time of " + path);
}

std::vector<std::string> FolderContents(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void RecreateFolder(const std::string& path) {
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
}

int UnusedPort() {
    int handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(handle);
    return ntohs(address.sin_port);
}

int RunCommand(const std::string& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string SystemPython() { return "/usr/bin/python3"; }

}  // namespace kv::test
