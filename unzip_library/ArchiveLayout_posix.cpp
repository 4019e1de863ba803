/*
 * Holds a read-only descriptor for the object's lifetime and fills buffers from absolute offsets,
 * so consecutive reads share no file position.
 */
#include "unzip_library/ArchiveFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace unzip_library {

ArchiveFile::ArchiveFile(const std::string& path)
    : handle_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat info;
    if (handle_ >= 0 && ::fstat(static_cast<int>(handle_), &info) == 0)
        size_ = static_cast<uint64_t>(info.st_size);
}

ArchiveFile::~ArchiveFile() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool ArchiveFile::ReadInto(uint64_t offset, std::size_t length, unsigned char* into) const {
    std::size_t done = 0;
    while (done < length) {
        // pread may give fewer bytes than asked, so each round resumes at offset + done.
        ssize_t got = ::pread(static_cast<int>(handle_), into + done, length - done,
                              static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        // 0 means the file ended before `length` bytes: the read fails, with `into` perhaps partly
        // filled.
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace unzip_library
