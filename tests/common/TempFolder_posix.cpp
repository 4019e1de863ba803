/*
 * The POSIX half of the fixtures: temporary folders, file times, calendar fields, a free port and
 * shell commands, each resting on the matching system call. What cannot be set up throws, while
 * RunCommand reports through its result.
 */
#include "tests/common/TempFolder.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <stdexcept>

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
    // mkdtemp replaces the six X in place with characters that make the name unique and creates
    // the folder, so `pattern` holds the real path afterwards.
    std::string pattern = (below / "kvtest-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

std::string OtherFileSystemFolder() {
    struct stat here {};
    struct stat there {};
    const std::string temporary = std::filesystem::temp_directory_path().string();
    // Differing device numbers prove that the two folders lie on different file systems. If both
    // are on one tmpfs, the answer is empty.
    if (::stat(temporary.c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 ||
        ::access("/dev/shm", W_OK) != 0 || here.st_dev == there.st_dev)
        return {};
    return "/dev/shm";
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
    // -1 lets mktime find out whether summer time applied on that date.
    fields.tm_isdst = -1;
    std::time_t when = std::mktime(&fields);
    struct timespec times[2] = {{when, 0}, {when, 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        throw std::runtime_error("cannot set the time of " + path);
}

std::tm LocalFields(std::time_t when) {
    std::tm fields{};
    ::localtime_r(&when, &fields);
    return fields;
}

std::tm UtcFields(std::time_t when) {
    std::tm fields{};
    ::gmtime_r(&when, &fields);
    return fields;
}

int UnusedPort() {
    int handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // The port was left at 0, so bind had the system choose one, and getsockname reads which.
    socklen_t length = sizeof address;
    ::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(handle);
    return ntohs(address.sin_port);
}

int RunCommand(const std::string& command) {
    int status = std::system(command.c_str());
    // A shell ended by a signal has no exit status and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kv::test
