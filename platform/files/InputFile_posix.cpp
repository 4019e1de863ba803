/*
 * Reads, writes and maps a file through a descriptor that is either opened here or borrowed.
 * Failures come back as values: a failed open leaves the handle at -1, which the other calls test
 * first. Read moves the descriptor's own position, while the calls with an offset use pread() and
 * pwrite() and leave it alone.
 */
#include "platform/files/InputFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

InputFile::InputFile(const std::string& path) noexcept
    : handle_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (handle_ < 0) {
        openError_ = errno;
        handle_ = -1;
    }
}

InputFile::InputFile(int descriptor) noexcept : handle_(descriptor < 0 ? -1 : descriptor), owned_(false) {
    if (descriptor < 0) openError_ = EBADF;
}

// The view is released in either case, but a borrowed descriptor stays open for its owner.
InputFile::~InputFile() {
    Unmap();
    if (handle_ >= 0 && owned_) ::close(static_cast<int>(handle_));
}

long long InputFile::Read(void* buffer, std::size_t size) noexcept {
    if (handle_ < 0) return -1;
    for (;;) {
        const ssize_t got = ::read(static_cast<int>(handle_), buffer, size);
        if (got < 0 && errno == EINTR) continue;
        return got;
    }
}

long long InputFile::ReadAt(void* buffer, std::size_t size, std::uint64_t offset) noexcept {
    if (handle_ < 0) return -1;
    for (;;) {
        const ssize_t got =
            ::pread(static_cast<int>(handle_), buffer, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        return got;
    }
}

int InputFile::WriteAllAt(const void* data, std::size_t size, std::uint64_t offset) noexcept {
    if (handle_ < 0) return EBADF;
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t put =
            ::pwrite(static_cast<int>(handle_), bytes, size, static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR) continue;
        // A write of 0 bytes with data still left would repeat forever, so it ends as EIO.
        if (put <= 0) return put < 0 ? errno : EIO;
        bytes += put;
        size -= static_cast<std::size_t>(put);
        offset += static_cast<std::uint64_t>(put);
    }
    return 0;
}

bool InputFile::RegularFileSize(std::uint64_t& size) noexcept {
    struct stat info {};
    if (handle_ < 0 || ::fstat(static_cast<int>(handle_), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    size = static_cast<std::uint64_t>(info.st_size);
    return true;
}

// Each call first releases the earlier view, so pointers from a previous call are no longer valid.
const unsigned char* InputFile::MapWhole(std::size_t size) noexcept {
    Unmap();
    if (handle_ < 0 || size == 0) return nullptr;
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, static_cast<int>(handle_), 0);
    if (mapped == MAP_FAILED) return nullptr;
    view_ = mapped;
    viewSize_ = size;
    return static_cast<const unsigned char*>(mapped);
}

// Clearing the fields makes a second call harmless, as when MapWhole is followed by the
// destructor.
void InputFile::Unmap() noexcept {
    if (view_ != nullptr) ::munmap(view_, viewSize_);
    view_ = nullptr;
    viewSize_ = 0;
}

}  // namespace kv
