#include "platform/files/FreeSpace.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/files/Files.h"

namespace kv {

uint64_t FreeSpace(const std::string& folder) {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0)
        throw FileError(errno, std::strerror(errno), folder);
    // f_bavail leaves out the blocks kept for the superuser.
    return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
}

std::size_t LongestFileName(const std::string& folder) {
    errno = 0;
    long longest = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    if (longest < 0) {
        if (errno != 0) throw FileError(errno, std::strerror(errno), folder);
        return NAME_MAX;  // no limit of its own
    }
    return static_cast<std::size_t>(longest);
}

}  // namespace kv
