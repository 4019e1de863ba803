#include "unzip_library/MappedOutput.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14; older kernels refuse it (EINVAL)
#endif

namespace unzip_library {

namespace {

// A shared writable mapping needs a descriptor open for reading as well as
// writing, and the new file was opened for writing only.
int ReadWriteDescriptor(int descriptor) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", descriptor);
    return ::open(path, O_RDWR | O_CLOEXEC);
}

}  // namespace

MappedOutput::~MappedOutput() { Release(false); }

bool MappedOutput::Map(int descriptor, std::size_t size) {
    Release(false);
    if (size == 0) return false;
    descriptor_ = ReadWriteDescriptor(descriptor);
    if (descriptor_ < 0) return false;
    size_ = size;
    // The blocks are reserved before the first page is touched: a write
    // through the mapping that finds no room would be a signal.
    if (::fallocate(descriptor_, 0, 0, static_cast<off_t>(size)) != 0) {
        Release(false);
        return false;
    }
    void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor_, 0);
    if (data == MAP_FAILED) {
        Release(false);
        return false;
    }
    data_ = static_cast<unsigned char*>(data);
    // Without it every page would meet its first write in the inflate.
    if (Populate(1) != 0) {
        Release(false);
        return false;
    }
    return true;
}

int MappedOutput::Populate() { return Populate(size_); }

int MappedOutput::Populate(std::size_t length) {
    if (data_ == nullptr) return EBADF;
    while (::madvise(data_, length, MADV_POPULATE_WRITE) != 0) {
        if (errno == EINTR) continue;
        // What would have been a signal: the file system gave no page.
        return errno == EFAULT ? EIO : errno;
    }
    return 0;
}

bool MappedOutput::Release(bool keep) {
    if (data_ != nullptr) ::munmap(data_, size_);
    data_ = nullptr;
    bool emptied = true;
    if (descriptor_ >= 0) {
        if (!keep && size_ > 0) emptied = ::ftruncate(descriptor_, 0) == 0;
        ::close(descriptor_);
    }
    descriptor_ = -1;
    size_ = 0;
    return emptied;
}

}  // namespace unzip_library
