/*
 * Reads modes with stat and calls chmod only where the bits differ from what is wanted.
 */
#include "platform/files/Permissions.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#include "platform/files/Files.h"

namespace kv {

void KeepPermissionBits(const std::string& from, const std::string& to) {
    struct stat source {};
    struct stat target {};
    if (::stat(from.c_str(), &source) != 0) throw FileError(errno, std::strerror(errno), from);
    if (::stat(to.c_str(), &target) != 0) throw FileError(errno, std::strerror(errno), to);
    const mode_t kept = source.st_mode & 0777;
    // The target's set-id and sticky bits count here: 04755 against a kept 0755 still reaches
    // chmod, which clears them.
    if ((target.st_mode & 07777) == kept) return;
    if (::chmod(to.c_str(), kept) != 0) throw FileError(errno, std::strerror(errno), to);
}

void KeepOthersFromWriting(const std::string& path) noexcept {
    struct stat status {};
    // chmod follows symbolic links, so it would change what the link points to.
    if (::lstat(path.c_str(), &status) != 0 || S_ISLNK(status.st_mode)) return;
    const mode_t writable = S_IWGRP | S_IWOTH;
    if ((status.st_mode & writable) != 0)
        ::chmod(path.c_str(), status.st_mode & 07777 & ~writable);
}

}  // namespace kv
