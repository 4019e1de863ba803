// The archive file as the layout check reads it: by offset, through one
// handle of its own. The system's calls are in ArchiveLayout_posix.cpp and
// ArchiveLayout_win32.cpp.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace unzip_library {

class ArchiveFile {
public:
    using Bytes = std::vector<unsigned char>;

    explicit ArchiveFile(const std::string& path);
    ~ArchiveFile();
    ArchiveFile(const ArchiveFile&) = delete;
    ArchiveFile& operator=(const ArchiveFile&) = delete;

    bool IsOpen() const { return handle_ != kNoHandle; }
    uint64_t Size() const { return size_; }

    // Exactly `length` bytes from `offset`, or false.
    bool Read(uint64_t offset, std::size_t length, Bytes& into) const {
        if (offset > size_ || length > size_ - offset) return false;
        into.resize(length);
        return ReadInto(offset, length, into.data());
    }

    // A part of the file kept in memory, which moves forward as it is read.
    struct Window {
        Bytes bytes;
        uint64_t start = 0;
    };

    // The `length` bytes from `offset`, valid until the next call with the
    // same window, or null. Read through a window of the file that moves
    // forward: the local headers are read in the order of their offsets, and
    // an archive of many small files holds many of them in one window; so are
    // the records of a directory.
    const unsigned char* ReadAhead(uint64_t offset, std::size_t length, Window& window) const {
        if (offset > size_ || length > size_ - offset) return nullptr;
        if (offset < window.start || offset + length > window.start + window.bytes.size()) {
            const std::size_t windowLength = static_cast<std::size_t>(
                std::min<uint64_t>(std::max(length, kWindowSize), size_ - offset));
            window.bytes.resize(windowLength);
            if (!ReadInto(offset, windowLength, window.bytes.data())) {
                window.bytes.clear();
                return nullptr;
            }
            window.start = offset;
        }
        return window.bytes.data() + (offset - window.start);
    }
    const unsigned char* ReadAhead(uint64_t offset, std::size_t length) {
        return ReadAhead(offset, length, window_);
    }

private:
    static constexpr std::size_t kWindowSize = 64 << 10;
    static constexpr std::intptr_t kNoHandle = -1;

    bool ReadInto(uint64_t offset, std::size_t length, unsigned char* into) const;

    std::intptr_t handle_ = kNoHandle;  // a descriptor; a handle on Windows
    uint64_t size_ = 0;
    Window window_;
};

}  // namespace unzip_library
