#include "platform/files/CheckedFile.h"

#include <cerrno>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "platform/files/Files.h"
#include "platform/files/TemporaryFile.h"

namespace kv {

namespace {

bool OnNetworkFileSystem(int fd) {
    struct statfs info {};
    if (::fstatfs(fd, &info) != 0) return true;
    switch (static_cast<unsigned long>(info.f_type)) {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case 0x65735546UL:  // FUSE
    case 0x01021997UL:  // 9P
    case 0x00C36400UL:  // Ceph
    case 0x5346414FUL:  // AFS
        return true;
    default:
        return false;
    }
}

bool WritableByOthers(const struct stat& status) {
    return status.st_uid != ::geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

}  // namespace

// A regular file opened for reading; never waits for a writer (a FIFO put
// under the archive's name).
int OpenCheckedFile(const std::string& path, int& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        error = EINVAL;
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// A file of this user's only, with no name: nobody else can open it, and
// nothing is left behind when the process ends. A file system without
// unnamed files gets a named one that loses its name at once.
int OpenPrivateCopy(const std::string& folder, int& error) {
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    const std::string path = JoinPath(folder, NewTemporaryName());
    fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    ::unlink(path.c_str());
    return fd;
}

bool OthersMayChangeFile(int fd, const std::string& folder) {
    struct stat file {}, parent {};
    if (::fstat(fd, &file) != 0 || ::stat(folder.c_str(), &parent) != 0) return true;
    return WritableByOthers(file) || WritableByOthers(parent) || OnNetworkFileSystem(fd);
}

void CloseDescriptor(int fd) noexcept { ::close(fd); }

// A file cannot be unlinked through its descriptor: the name is compared with
// it just before, which narrows a swap's chance to the moment in between.
bool DeleteCheckedFile(int fd, const std::string& path) {
    struct stat held {}, named {};
    const bool same = ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
                      held.st_dev == named.st_dev && held.st_ino == named.st_ino;
    ::close(fd);
    if (!same) return false;
    DeleteFile(path);
    return true;
}

}  // namespace kv
