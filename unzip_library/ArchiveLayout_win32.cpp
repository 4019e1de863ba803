/*
 * Keeps a Windows file handle as an integer for the object's lifetime and reads whole ranges at
 * absolute offsets through it, in as many calls as that takes.
 */
#include "unzip_library/ArchiveFile.h"

#include <windows.h>

#include "unzip_library/AnsiText.h"

namespace unzip_library {

namespace {

HANDLE AsHandle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

}  // namespace

// Sharing reading only, like the caller's handle of a checked archive: the
// open fails rather than read a file that someone is writing.
ArchiveFile::ArchiveFile(const std::string& path)
    : handle_(reinterpret_cast<std::intptr_t>(
          ::CreateFileW(WideOfUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr))) {
    LARGE_INTEGER size{};
    if (IsOpen() && ::GetFileSizeEx(AsHandle(handle_), &size))
        size_ = static_cast<uint64_t>(size.QuadPart);
}

ArchiveFile::~ArchiveFile() {
    if (IsOpen()) ::CloseHandle(AsHandle(handle_));
}

bool ArchiveFile::ReadInto(uint64_t offset, std::size_t length, unsigned char* into) const {
    std::size_t done = 0;
    while (done < length) {
        // The offset travels in two 32-bit halves, so no read depends on where the last one ended:
        // 0x100000010 gives Offset 0x10 and OffsetHigh 1.
        OVERLAPPED at{};
        const uint64_t position = offset + done;
        at.Offset = static_cast<DWORD>(position);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        // ReadFile counts in 32 bits, so one call asks for at most 1 GiB; 2.5 GiB takes at least
        // three.
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(length - done, 1u << 30));
        DWORD got = 0;
        if (!::ReadFile(AsHandle(handle_), into + done, want, &got, &at) || got == 0) return false;
        done += got;
    }
    return true;
}

}  // namespace unzip_library
