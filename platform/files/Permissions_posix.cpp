#include "platform/files/Permissions.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#include "platform/files/Files.h"

namespace kv {

void KeepExecuteBits(const std::string& from, const std::string& to) {
    struct stat source {};
    struct stat target {};
    if (::stat(from.c_str(), &source) != 0) throw FileError(errno, std::strerror(errno), from);
    if (::stat(to.c_str(), &target) != 0) throw FileError(errno, std::strerror(errno), to);
    const mode_t execute = source.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH);
    if ((target.st_mode & execute) == execute) return;
    if (::chmod(to.c_str(), (target.st_mode | execute) & 07777) != 0)
        throw FileError(errno, std::strerror(errno), to);
}

}  // namespace kv
