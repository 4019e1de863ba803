/*
 * Works by name and follows symbolic links on both sides; when a later step fails, the earlier
 * ones stay done.
 */
#include "platform/files/FileFingerprint.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/files/Files.h"

namespace kv {

namespace {

[[noreturn]] void ThrowFileError(int error, const std::string& path) {
    throw FileError(error, std::strerror(error), path);
}

}  // namespace

void CopyModeAndTimes(const std::string& from, const std::string& to) {
    struct stat info {};
    if (::stat(from.c_str(), &info) != 0) ThrowFileError(errno, from);
    // The mask drops the file type and keeps the set-user-ID, set-group-ID and sticky bits with
    // the permissions.
    if (::chmod(to.c_str(), info.st_mode & 07777) != 0) ThrowFileError(errno, to);
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    if (::utimensat(AT_FDCWD, to.c_str(), times, 0) != 0) ThrowFileError(errno, to);
}

}  // namespace kv
